#!/usr/bin/env bash
# The README's recipe for the detail line, followed for g++ and clang++ at -O2,
# 64-bit and 32-bit: the probe built as the README says, its offsets given to
# addr2line, lead to the failing line. For clang++ the recipe is -gdwarf-4 with
# binutils' addr2line (which cannot follow clang's DWARF 5 ranges of inlined
# code), or llvm-addr2line with clang's default DWARF 5.
# usage: addr2line_recipe.sh <source-dir> <work-dir>
set -uo pipefail
src=$1 work=$2
mkdir -p "$work"
failed=0 ran=0
check() {  # <name> <addr2line> <compiler and flags>...
    local name=$1 tool=$2
    shift 2
    if ! command -v "$1" >/dev/null || ! command -v "$tool" >/dev/null; then
        echo "skip: $name ($1 or $tool not found)"
        return
    fi
    if [[ " $* " == *" -m32 "* ]] && ! echo 'int main(){}' | "$@" -x c++ - -o /dev/null 2>/dev/null; then
        echo "skip: $name (no 32-bit toolchain)"
        return
    fi
    ran=$((ran + 1))
    if ! "$@" -std=c++17 -O2 -g -I"$src/include" "$src/tests/violation_probe.cpp" -o "$work/$name" -ldl; then
        echo "FAILED: $name does not build"
        failed=1
    elif ! ADDR2LINE=$tool bash "$src/tests/scripts/addr2line.sh" "$work/$name" "$src/tests/violation_probe.cpp" |
        sed "s/^/$name: /"; then
        failed=1
    fi
}
for model in -m64 -m32; do
    check "g++$model" addr2line g++ "$model"
    check "clang++$model-gdwarf-4" addr2line clang++ "$model" -gdwarf-4
    check "clang++$model-llvm-addr2line" llvm-addr2line clang++ "$model"
done
[ $ran -gt 0 ] || { echo "SKIPPED: no compiler ran"; exit 77; }
exit $failed
