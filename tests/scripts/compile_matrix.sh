#!/usr/bin/env bash
# Compiles the driver and the model test with the project's warning set under
# every supported compiler, standard and data model that this machine has.
# usage: compile_matrix.sh <source-dir>
set -u
src=$1
flags=(-Wall -Wextra -Wpedantic -Werror -fsyntax-only -I"$src/include" -I"$src/driver" -I"$src/tests")
failed=0 ran=0
for cxx in g++ clang++; do
    command -v "$cxx" >/dev/null || { echo "skip: $cxx not found"; continue; }
    for std in c++17 c++20; do
        for model in -m64 -m32; do
            if [ "$model" = -m32 ] && ! echo 'int main(){}' | "$cxx" -m32 -x c++ - -o /dev/null 2>/dev/null; then
                echo "skip: $cxx $model (no 32-bit toolchain)"
                continue
            fi
            for file in driver/main.cpp tests/model_test.cpp tests/access_test.cpp; do
                ran=$((ran + 1))
                if ! "$cxx" -std=$std $model "${flags[@]}" "$src/$file"; then
                    echo "FAILED: $cxx -std=$std $model $file"
                    failed=1
                fi
            done
            echo "ok: $cxx -std=$std $model"
        done
    done
done
[ $ran -gt 0 ] || { echo "no compiler ran"; exit 1; }
exit $failed
