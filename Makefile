# Thin wrapper around the CMake presets.
JOBS ?= 2
MAKEFLAGS += --no-print-directory
BUILD_FLAGS = --parallel $(JOBS)
M32_OK := $(shell echo 'int main(){}' | g++ -m32 -x c++ - -o /dev/null 2>/dev/null && echo yes)

.PHONY: all run test test-default test-asan test-m32 bench fuzz clean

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

clean:
	rm -rf build build-asan build-m32 build-bench
