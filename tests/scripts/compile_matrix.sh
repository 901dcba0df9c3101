#!/usr/bin/env bash
# Compiles the driver, some tests and the compile checks in tests/compile/ with the
# project's warning set under every supported compiler, standard and data model
# that this machine has.
# usage: compile_matrix.sh <source-dir>
set -u
src=$1
flags=(-Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$src/include" -I"$src/driver" -I"$src/tests"
       -DCHECKEDPTR_PROBE=\"violation_probe\")
failed=0 ran=0
for cxx in g++ clang++; do
    command -v "$cxx" >/dev/null || { echo "skip: $cxx not found"; continue; }
    for std in c++17 c++20; do
        for model in -m64 -m32; do
            if [ "$model" = -m32 ] && ! echo 'int main(){}' | "$cxx" -m32 -x c++ - -o /dev/null 2>/dev/null; then
                echo "skip: $cxx $model (no 32-bit toolchain)"
                continue
            fi
            for file in driver/main.cpp tests/model_test.cpp tests/access_test.cpp tests/violation_test.cpp \
                tests/iterator_test.cpp tests/wide_test.cpp tests/compile/self_node.cpp \
                tests/compile/by_value_write.cpp tests/compile/rejected.cpp; do
                ran=$((ran + 1))
                if ! "$cxx" -std=$std $model "${flags[@]}" "$src/$file"; then
                    echo "FAILED: $cxx -std=$std $model $file"
                    failed=1
                fi
            done
            # The same file with the writes in it must be rejected, and for them.
            ran=$((ran + 1))
            if errors=$("$cxx" -std=$std $model "${flags[@]}" -DWRITE "$src/tests/compile/by_value_write.cpp" 2>&1); then
                echo "FAILED: $cxx -std=$std $model accepts a write through the by-value accessor"
                failed=1
            elif ! grep -q 'by_value_write.cpp:1[5-7]:' <<<"$errors"; then
                echo "FAILED: $cxx -std=$std $model rejects by_value_write.cpp elsewhere:"
                echo "$errors"
                failed=1
            fi
            # Each case of rejected.cpp must be rejected, at the line after its #if.
            rejected=$src/tests/compile/rejected.cpp
            for n in $(sed -n 's/^#\(el\)\?if CASE == \([0-9]*\)$/\2/p' "$rejected"); do
                ran=$((ran + 1))
                line=$(($(grep -n -e "^#\(el\)\?if CASE == $n\$" "$rejected" | cut -d: -f1) + 1))
                if errors=$("$cxx" -std=$std $model "${flags[@]}" -DCASE="$n" "$rejected" 2>&1); then
                    echo "FAILED: $cxx -std=$std $model accepts case $n of rejected.cpp: $(sed -n "${line}p" "$rejected")"
                    failed=1
                elif ! grep -q "rejected.cpp:$line:" <<<"$errors"; then
                    echo "FAILED: $cxx -std=$std $model rejects case $n of rejected.cpp elsewhere:"
                    echo "$errors"
                    failed=1
                fi
            done
            # Type names in violations come from the compiler, not from run-time type information.
            ran=$((ran + 1))
            if ! "$cxx" -std=$std $model -fno-rtti "${flags[@]}" "$src/driver/main.cpp"; then
                echo "FAILED: $cxx -std=$std $model -fno-rtti driver/main.cpp"
                failed=1
            fi
            echo "ok: $cxx -std=$std $model"
        done
    done
done
[ $ran -gt 0 ] || { echo "no compiler ran"; exit 1; }
exit $failed
