#!/usr/bin/env bash
# Builds the benchmarks with g++, clang++ (with and without
# -fstrict-vtable-pointers) and g++ -m32, runs each build in turn and prints one
# table with a column per build, every ratio against that build's own baselines.
# usage: run.sh [jobs]; BENCH_CPU=N pins the measuring runs to core N.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${1:-2}
pin=()
if [ -n "${BENCH_CPU:-}" ]; then pin=(taskset -c "$BENCH_CPU"); fi

# preset:build directory:column label, as in CMakePresets.json
builds=("bench:build-bench:g++" "bench-clang:build-bench/clang:clang++"
        "bench-clang-strict:build-bench/clang-strict:clang++ -fstrict-vtable-pointers")
if echo 'int main(){}' | g++ -m32 -x c++ - -o /dev/null 2>/dev/null; then
    builds+=("bench-m32:build-bench/m32:g++ -m32")
else
    echo "SKIPPED: the g++ -m32 column. No 32-bit toolchain here (g++ -m32 fails); install g++-multilib."
fi

for build in "${builds[@]}"; do
    preset=${build%%:*}
    cmake --preset "$preset" --fresh --log-level=WARNING > /dev/null
    cmake --build --preset "$preset" --parallel "$jobs"
done
results=build-bench/medians
mkdir -p "$results"
columns=()
for build in "${builds[@]}"; do
    IFS=: read -r preset dir label <<< "$build"
    echo "measuring: $label"
    "${pin[@]}" "$dir/bench/checkedptr_bench" --medians > "$results/$preset.txt"
    columns+=("$label=$results/$preset.txt")
done
./build-bench/bench/checkedptr_bench --table "${columns[@]}"
