# Thin wrapper around the CMake presets.
JOBS ?= 2
SHELL := /bin/bash
MAKEFLAGS += --no-print-directory
BUILD_FLAGS = --parallel $(JOBS)
M32_OK := $(shell echo 'int main(){}' | g++ -m32 -x c++ - -o /dev/null 2>/dev/null && echo yes)

.PHONY: all run test test-default test-asan test-m32 bench fuzz lint clean

all:
	cmake --preset default
	cmake --build --preset default $(BUILD_FLAGS)

# Builds and runs the self-test driver.
run: all
	./build/driver/checkedptr_driver

# Every test: the host build (unit, transcript, valgrind, compile matrix), the
# sanitizer build (unit, model, leaks, fuzzer) and the 32-bit build.
test: test-default test-asan test-m32

test-default: all
	ctest --preset default

test-asan:
	cmake --preset asan-ubsan
	cmake --build --preset asan-ubsan $(BUILD_FLAGS)
	ctest --preset asan-ubsan

test-m32:
ifeq ($(M32_OK),yes)
	cmake --preset m32
	cmake --build --preset m32 $(BUILD_FLAGS)
	ctest --preset m32
else
	@echo "SKIPPED: the 32-bit run. No 32-bit toolchain here (g++ -m32 fails); install g++-multilib."
endif

bench:
	cmake --preset bench
	cmake --build --preset bench $(BUILD_FLAGS)
	./build-bench/bench/checkedptr_bench

# A longer fuzzing session than the one the tests run.
FUZZ_SECONDS ?= 600
fuzz:
	cmake --preset asan-ubsan
	cmake --build --preset asan-ubsan $(BUILD_FLAGS) --target fuzz_model
	mkdir -p build-asan/tests/fuzz_corpus
	./build-asan/tests/fuzz_model -max_total_time=$(FUZZ_SECONDS) -max_len=4096 \
	    build-asan/tests/fuzz_corpus tests/fuzz_corpus

# Formatting and static analysis of the project's own C++ files.
FORMAT_FILES := $(shell git ls-files '*.cpp' '*.h' 2>/dev/null)
TIDY_FILES := driver/main.cpp $(filter-out tests/allocation_test.cpp,$(wildcard tests/*.cpp))
lint:
	cmake --preset default > /dev/null
	clang-format --dry-run --Werror $(FORMAT_FILES)
	run-clang-tidy -p build -quiet -j $(JOBS) $(TIDY_FILES) 2>&1 | grep -v 'warnings generated' ; \
	    exit $${PIPESTATUS[0]}
	@# Replacing the allocation functions leaves the analyzer with heap states it cannot follow.
	clang-tidy -p build --quiet --checks=-clang-analyzer-* tests/allocation_test.cpp 2>&1 | \
	    grep -v 'warnings generated'; exit $${PIPESTATUS[0]}
	@if cmake --preset bench > /dev/null 2>&1; then clang-tidy -p build-bench --quiet bench/bench.cpp 2>/dev/null; \
	else echo "SKIPPED: bench/bench.cpp (Google Benchmark not found)"; fi
	@echo "lint: clean"

clean:
	rm -rf build build-asan build-m32 build-bench
