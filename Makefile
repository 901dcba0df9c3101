# Thin wrapper around CMake.
BUILD ?= build

.PHONY: all configure run test clean

all: configure
	cmake --build $(BUILD) -j 4 -- --no-print-directory

configure:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo

run: all
	$(BUILD)/driver/checkedptr_driver

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j 2

clean:
	rm -rf build build-*
