#!/usr/bin/env bash
# The README's recipe from the detail line to the failing line, followed for one
# compiler and data model at -O2: the probe built as the README says, the offsets
# of its detail lines given to addr2line, lead to the failing line. For clang++
# the recipe is -gdwarf-4 with binutils' addr2line, which cannot follow clang's
# DWARF 5 ranges of inlined code, or llvm-addr2line with the default DWARF 5.
# usage: addr2line_recipe.sh <source-dir> <work-dir> <compiler> -m64|-m32 <addr2line> [<llvm-addr2line>]
set -uo pipefail
src=$1 work=$2 cxx=$3 model=$4 binutils=$5 llvm=${6:-}
mkdir -p "$work"
failed=0
follow() {  # <name> <addr2line> <extra flags>...
    local name=$1 tool=$2
    shift 2
    if ! "$cxx" -std=c++17 -O2 -g "$@" "$model" -I"$src/include" "$src/tests/violation_probe.cpp" \
        -o "$work/$name" -ldl; then
        echo "FAILED: $name does not build"
        failed=1
    elif ! ADDR2LINE=$tool bash "$src/tests/scripts/addr2line.sh" "$work/$name" "$src/tests/violation_probe.cpp" |
        sed "s|^|$name: |"; then
        failed=1
    fi
}
case $("$cxx" --version | head -n 1) in
    *clang*)
        follow "probe-dwarf-4" "$binutils" -gdwarf-4
        if [ -n "$llvm" ]; then follow "probe-llvm-addr2line" "$llvm"; fi
        ;;
    *) follow "probe" "$binutils" ;;
esac
exit $failed
