#!/usr/bin/env bash
# Builds the benchmarks with g++, clang++ (also with -fstrict-vtable-pointers and
# with the whole-program flags) and g++ -m32, each also fail-fast, runs each build
# in turn and prints one table with a column per build, every ratio against that
# build's own baselines. Each build is two processes, run one after the other:
# checkedptr_bench without the AddressSanitizer run time, and checkedptr_bench_asan
# with it for the sanitizer's peers; a column joins their medians.
# usage: run.sh [jobs]; BENCH_CPU=N pins the measuring runs to core N.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-2}
pin=()
if [ -n "${BENCH_CPU:-}" ]; then pin=(taskset -c "$BENCH_CPU"); fi

# preset:column label. "fail-fast" is -DCHECKEDPTR_FAIL_FAST; "whole-program" is
# -flto -fvisibility=hidden, and for clang++ -fwhole-program-vtables too.
builds=("bench:g++" "bench-fail-fast:g++ fail-fast" "bench-whole:g++ whole-program"
        "bench-whole-fail-fast:g++ whole-program fail-fast"
        "bench-clang:clang++" "bench-clang-fail-fast:clang++ fail-fast"
        "bench-clang-strict:clang++ -fstrict-vtable-pointers"
        "bench-clang-whole:clang++ whole-program" "bench-clang-whole-fail-fast:clang++ whole-program fail-fast")
if echo 'int main(){}' | g++ -m32 -fsanitize=address -x c++ - -o /dev/null 2>/dev/null; then
    builds+=("bench-m32:g++ -m32" "bench-m32-fail-fast:g++ -m32 fail-fast")
else
    echo "SKIPPED: the g++ -m32 columns. No 32-bit toolchain here (g++ -m32 -fsanitize=address fails); install g++-multilib."
fi

for build in "${builds[@]}"; do
    preset=${build%%:*}
    cmake --preset "$preset" --fresh --log-level=WARNING > /dev/null
    cmake --build --preset "$preset" --parallel "$jobs"
done
dir_of() { cmake -D PRESET="$1" -P scripts/preset_dir.cmake 2>&1; }
results=$(dir_of bench)/medians
mkdir -p "$results"
columns=()
for build in "${builds[@]}"; do
    IFS=: read -r preset label <<< "$build"
    echo "measuring: $label"
    dir=$(dir_of "$preset")/bench
    "${pin[@]}" "$dir/checkedptr_bench" --medians > "$results/$preset.txt"
    ASAN_OPTIONS=detect_leaks=0 "${pin[@]}" "$dir/checkedptr_bench_asan" --medians >> "$results/$preset.txt"
    columns+=("$label=$results/$preset.txt")
done
"$(dir_of bench)/bench/checkedptr_bench" --table "${columns[@]}"

# What including the library costs a file at compile time.
bench/compile_time.sh
