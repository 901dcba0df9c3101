# Thin wrapper around the CMake presets.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
SHELL := /bin/bash
MAKEFLAGS += --no-print-directory
BUILD_FLAGS = --parallel $(JOBS)
# Configures a preset's folder from scratch before every build, so that no target
# builds and runs what an earlier configuration, or one made by hand in the
# folder, left there. Only generated files that change are rewritten, so an
# unchanged tree rebuilds nothing.
CONFIGURE = echo "== $(1): configuring afresh (cmake --preset $(1) --fresh)" && \
    cmake --preset $(1) --fresh --log-level=WARNING > /dev/null
# A preset's build folder, as CMakePresets.json names it.
preset_dir = $(shell cmake -D PRESET=$(1) -P scripts/preset_dir.cmake 2>&1)
TRANSCRIPT := tests/golden/driver-$(if $(filter 32,$(shell getconf LONG_BIT)),ilp32,lp64).txt

.PHONY: all run test test-default test-asan-ubsan test-asan test-m32 test-tsan prerequisites bench fuzz lint clean

all:
	@scripts/prerequisites.sh run
	@$(call CONFIGURE,default)
	cmake --build --preset default $(BUILD_FLAGS)

# Builds only the self-test driver and its transcript check, runs the driver and ends
# with one line that says whether its report matches the transcript of this data model.
run:
	@scripts/prerequisites.sh run
	@$(call CONFIGURE,default)
	cmake --build --preset default $(BUILD_FLAGS) --target checkedptr_driver golden_check
	@set -o pipefail; dir='$(call preset_dir,default)'; \
	    "$$dir/driver/checkedptr_driver" | tee "$$dir/driver-report.txt" || \
	    { echo "make run: the driver failed (status $$?)"; exit 1; }; \
	    if why=$$("$$dir/tests/golden_check" --output "$$dir/driver-report.txt" $(TRANSCRIPT) 2>&1 >/dev/null); then \
	        echo "make run: the report matches $(TRANSCRIPT), the expected transcript"; \
	    else echo "make run: the report differs from $(TRANSCRIPT): $$why"; exit 1; fi

# Every test: the host build (unit, transcript, valgrind, compile matrix), the
# sanitizer build (unit, model, leaks, fuzzer), the 32-bit build and the threads
# test under ThreadSanitizer, then a
# summary of what ran and what was left out. SKIP_MISSING=1 runs what this
# machine can instead of stopping for a missing tool.
test:
	@JOBS=$(JOBS) SKIP_MISSING=$(SKIP_MISSING) scripts/test.sh

test-default test-asan-ubsan test-m32 test-tsan: test-%:
	@JOBS=$(JOBS) SKIP_MISSING=$(SKIP_MISSING) scripts/test.sh $*

test-asan: test-asan-ubsan

# Installs every package the project uses (as root, with apt-get).
prerequisites:
	@scripts/prerequisites.sh install

bench:
	bash bench/run.sh $(JOBS)

# A longer fuzzing session than the one the tests run.
FUZZ_SECONDS ?= 600
fuzz:
	@$(call CONFIGURE,asan-ubsan)
	cmake --build --preset asan-ubsan $(BUILD_FLAGS) --target fuzz_model
	mkdir -p $(call preset_dir,asan-ubsan)/tests/fuzz_corpus
	$(call preset_dir,asan-ubsan)/tests/fuzz_model -max_total_time=$(FUZZ_SECONDS) -max_len=4096 \
	    $(call preset_dir,asan-ubsan)/tests/fuzz_corpus tests/fuzz_corpus

# Formatting and static analysis of the project's own C++ files.
FORMAT_FILES := $(shell git ls-files '*.cpp' '*.h' 2>/dev/null)
TIDY_FILES := driver/main.cpp $(filter-out tests/allocation_test.cpp,$(wildcard tests/*.cpp))
lint:
	@scripts/prerequisites.sh lint
	@$(call CONFIGURE,default)
	clang-format --dry-run --Werror $(FORMAT_FILES)
	run-clang-tidy -p $(call preset_dir,default) -quiet -j $(JOBS) $(TIDY_FILES) 2>&1 | grep -v 'warnings generated' ; \
	    exit $${PIPESTATUS[0]}
	@# Replacing the allocation functions leaves the analyzer with heap states it cannot follow.
	clang-tidy -p $(call preset_dir,default) --quiet --checks=-clang-analyzer-* tests/allocation_test.cpp 2>&1 | \
	    grep -v 'warnings generated'; exit $${PIPESTATUS[0]}
	@$(call CONFIGURE,bench)
	clang-tidy -p $(call preset_dir,bench) --quiet bench/bench.cpp bench/asan_peer.cpp bench/assertions_peer.cpp bench/programs_*.cpp 2>&1 | grep -v 'warnings generated'; exit $${PIPESTATUS[0]}
	@echo "lint: clean"

clean:
	rm -rf $(shell cmake -P scripts/preset_dir.cmake 2>&1)
