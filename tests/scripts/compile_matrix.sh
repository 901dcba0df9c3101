#!/usr/bin/env bash
# One row of the compile matrix: the driver, some tests and the compile checks in
# tests/compile/ with the project's warning set, under one compiler and data model,
# for each supported standard. The configuration registers one row per compiler and
# data model, and a row this machine cannot build as a test that does not run.
# usage: compile_matrix.sh <source-dir> <compiler> -m64|-m32
set -u
src=$1 cxx=$2 model=$3
flags=(-Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$src/include" -I"$src/driver" -I"$src/tests"
       -DCHECKEDPTR_PROBE=\"violation_probe\")
rejects=tests/compile/by_value_write.cpp
cases=tests/compile/rejected.cpp
failed=0
check() { # what, flags...: compiles, and says so when that fails
    local what=$1
    shift
    if ! "$cxx" "$@"; then
        echo "FAILED: $cxx $model $what"
        failed=1
    fi
}
# file MACRO n: with -DMACRO=n, file is rejected on the line after "MACRO == n", and
# on no other (the standard in $std).
rejected_on_its_line() {
    local file=$1 macro=$2 n=$3 want errors got
    want=$(($(grep -n "$macro == $n\$" "$src/$file" | cut -d: -f1) + 1))
    if errors=$("$cxx" -std=$std $model "${flags[@]}" -D$macro=$n "$src/$file" 2>&1); then
        echo "FAILED: $cxx -std=$std $model accepts case $n of $file"
        failed=1
    else
        got=$(sed -n "s/^.*${file##*/}:\([0-9]*\):[0-9]*: error:.*\$/\1/p" <<<"$errors" | sort -un)
        if [ "$got" != "$want" ]; then
            echo "FAILED: $cxx -std=$std $model rejects case $n of $file on lines $(echo $got), not $want:"
            echo "$errors"
            failed=1
        fi
    fi
}
for std in c++17 c++20; do
    for file in driver/main.cpp tests/model_test.cpp tests/access_test.cpp tests/violation_test.cpp \
        tests/iterator_test.cpp tests/wide_test.cpp tests/threads_test.cpp tests/compile/self_node.cpp $rejects $cases \
        tests/compile/incomplete_node.cpp \
        tests/compile/const_view.cpp; do
        check "-std=$std $file" -std=$std $model "${flags[@]}" "$src/$file"
    done
    # The same file with the writes in it must be rejected, on each marked line and
    # on no other.
    if errors=$("$cxx" -std=$std $model "${flags[@]}" -DWRITE "$src/$rejects" 2>&1); then
        echo "FAILED: $cxx -std=$std $model accepts a write through the by-value accessor"
        failed=1
    else
        want=$(grep -n '// rejected$' "$src/$rejects" | cut -d: -f1)
        got=$(sed -n 's/^.*by_value_write\.cpp:\([0-9]*\):[0-9]*: error:.*$/\1/p' <<<"$errors" | sort -un)
        if [ -z "$want" ] || [ "$got" != "$want" ]; then
            echo "FAILED: $cxx -std=$std $model rejects lines $(echo $got) of $rejects, not the marked $(echo $want):"
            echo "$errors"
            failed=1
        fi
    fi
    # Each case of rejected.cpp must be rejected on its marked line, the one after
    # its #if, and on no other; an error inside the library counts for the line
    # that the compiler says required it.
    for n in $(sed -n 's/^#\(el\)\?if CASE == \([0-9]*\)$/\2/p' "$src/$cases"); do
        want=$(($(grep -n -e "^#\(el\)\?if CASE == $n\$" "$src/$cases" | cut -d: -f1) + 1))
        if ! sed -n "${want}p" "$src/$cases" | grep -q '// rejected$'; then
            echo "FAILED: case $n of $cases has no marked line after its #if"
            failed=1
        elif errors=$("$cxx" -std=$std $model "${flags[@]}" -DCASE="$n" "$src/$cases" 2>&1); then
            echo "FAILED: $cxx -std=$std $model accepts case $n of $cases: $(sed -n "${want}p" "$src/$cases")"
            failed=1
        else
            got=$(sed -n 's/^.*rejected\.cpp:\([0-9]*\):[0-9]*: *\(error:\|required from here\|note: in instantiation.*requested here\).*$/\1/p' \
                <<<"$errors" | sort -un)
            if [ "$got" != "$want" ]; then
                echo "FAILED: $cxx -std=$std $model rejects case $n of $cases on lines $(echo $got), not $want:"
                echo "$errors"
                failed=1
            fi
        fi
    done
    # Each write through a read-only pointer, and each way back to a writable one,
    # is rejected on its own line: case n is the line after "REJECT == n".
    views=tests/compile/const_view.cpp
    for reject in $(sed -n 's/^#.*REJECT == \([0-9]*\)$/\1/p' "$src/$views"); do
        rejected_on_its_line "$views" REJECT "$reject"
    done
    # A class derived from ptr<T> reaches none of the library's helpers: each call
    # is rejected on its own line; without a call the class compiles.
    derived=tests/compile/derived.cpp
    check "-std=$std $derived" -std=$std $model "${flags[@]}" "$src/$derived"
    for n in $(sed -n 's/^#.*HELPER == \([0-9]*\)$/\1/p' "$src/$derived"); do
        rejected_on_its_line "$derived" HELPER "$n"
    done
    # The full names, beside a program's own names spelled like the global ones: each
    # collision is rejected on its own line, unless CHECKEDPTR_NO_GLOBAL_NAMES is defined.
    names=tests/compile/names.cpp
    check "-std=$std $names" -std=$std $model "${flags[@]}" "$src/$names"
    for n in $(sed -n 's/^#.*COLLISION == \([0-9]*\)$/\1/p' "$src/$names"); do
        check "-std=$std -DCHECKEDPTR_NO_GLOBAL_NAMES $names case $n" -std=$std $model "${flags[@]}" \
            -DCHECKEDPTR_NO_GLOBAL_NAMES -DCOLLISION=$n "$src/$names"
        rejected_on_its_line "$names" COLLISION "$n"
    done
    # Type names in violations come from the compiler, not from run-time type information.
    check "-std=$std -fno-rtti driver/main.cpp" -std=$std $model -fno-rtti "${flags[@]}" "$src/driver/main.cpp"
    # Nothing in the library throws or catches: it builds where exceptions are off.
    for file in driver/main.cpp tests/violation_probe.cpp tests/gdb_target.cpp bench/bench.cpp \
        tests/compile/self_node.cpp $rejects; do
        check "-std=$std -fno-exceptions $file" -std=$std $model -fno-exceptions "${flags[@]}" "$src/$file"
    done
    # A fail-fast macro defined as 0 looks like off and is refused, with one
    # error; defined as nothing or 1 it is on.
    if errors=$("$cxx" -std=$std $model "${flags[@]}" -DCHECKEDPTR_FAIL_FAST=0 "$src/tests/violation_probe.cpp" 2>&1); then
        echo "FAILED: $cxx -std=$std $model accepts CHECKEDPTR_FAIL_FAST=0"
        failed=1
    elif [ "$(grep -c 'error:' <<<"$errors")" != 1 ] || ! grep -q 'CHECKEDPTR_FAIL_FAST is on when defined' <<<"$errors"; then
        echo "FAILED: $cxx -std=$std $model refuses CHECKEDPTR_FAIL_FAST=0 without its one message:"
        echo "$errors"
        failed=1
    fi
    for on in CHECKEDPTR_FAIL_FAST CHECKEDPTR_FAIL_FAST=1 CHECKEDPTR_FAIL_FAST=; do
        check "-std=$std -D$on" -std=$std $model "${flags[@]}" -D$on "$src/tests/violation_probe.cpp"
    done
    [ $failed -eq 0 ] && echo "ok: $cxx -std=$std $model"
done
# Below C++17, one message that says so and nothing after it.
for std in c++11 c++14; do
    for file in driver/main.cpp tests/range_test.cpp; do
        errors=$("$cxx" -std=$std $model "${flags[@]}" "$src/$file" 2>&1)
        if [ "$(grep -c 'error:' <<<"$errors")" -gt 2 ] || ! grep -q 'checkedptr needs C++17 or later' <<<"$errors"; then
            echo "FAILED: $cxx -std=$std $model $file: not one clear message for the standard:"
            head -20 <<<"$errors"
            failed=1
        fi
    done
done
exit $failed
