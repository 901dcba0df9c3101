#!/usr/bin/env bash
# The headers test fails on a header of the core that reaches the report wing:
# a copy of the headers with one include of the wing planted in detail/storage.h
# must fail it, naming the header and what it reaches, and the copy without the
# plant must pass.
# usage: headers_planted.sh <include-dir> <c++ compiler>
set -uo pipefail
inc=$1 cxx=$2
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$inc/checkedptr" "$work/"
if ! bash "$here/headers.sh" "$work" "$cxx" >"$work/clean.log" 2>&1; then
    echo "FAILED: the unchanged copy fails the headers test:"
    cat "$work/clean.log"
    exit 1
fi
sed -i '0,/^#include "checkedptr\/detail\/seam.h"/s||#include "checkedptr/wing/log.h"\n&|' "$work/checkedptr/detail/storage.h"
grep -q '^#include "checkedptr/wing/log.h"' "$work/checkedptr/detail/storage.h" || {
    echo "FAILED: could not plant the include in detail/storage.h"
    exit 1
}
if bash "$here/headers.sh" "$work" "$cxx" >"$work/planted.log" 2>&1; then
    echo "FAILED: the headers test passes with detail/storage.h including wing/log.h"
    exit 1
fi
if ! grep -qx 'FAILED: checkedptr/detail/storage.h, of the core, reaches the report wing: wing/log.h' "$work/planted.log"; then
    echo "FAILED: the headers test fails for another reason:"
    cat "$work/planted.log"
    exit 1
fi
echo "ok: the headers test fails on a core header that includes the report wing, naming both"
