#!/usr/bin/env bash
# Builds the threads test with clang++ and ThreadSanitizer and runs it: any
# report, or a failed check, fails.
# usage: tsan.sh <clang++> <source-dir> <work-dir>
set -eu
cxx=$1 src=$2 work=$3
mkdir -p "$work"
"$cxx" -std=c++17 -O1 -g -fsanitize=thread -Wall -Wextra -Wpedantic -Werror -I"$src/include" -I"$src/tests" \
    "$src/tests/threads_test.cpp" -o "$work/threads_test" -lgtest -lgtest_main -pthread
TSAN_OPTIONS="halt_on_error=1 exitcode=66 ${TSAN_OPTIONS:-}" "$work/threads_test" --gtest_repeat=2 --gtest_shuffle
