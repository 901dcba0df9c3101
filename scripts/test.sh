#!/usr/bin/env bash
# Builds and tests the given presets (all three by default), going on past a
# failure, and ends with what ran, with its counts, and what was left out and why.
# usage: JOBS=n [SKIP_MISSING=1] scripts/test.sh [preset...]
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
jobs=${JOBS:-$(nproc)}
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default asan-ubsan m32)

skips=$(scripts/prerequisites.sh test) || exit 1

dir_of() {
    case $1 in
    default) echo build ;;
    asan-ubsan) echo build-asan ;;
    *) echo "build-$1" ;;
    esac
}
attribute() { # name, file: the first value of that XML attribute
    sed -n "s/.*[[:space:]]$1=\"\([0-9]*\)\".*/\1/p" "$2" | head -n 1
}

ran=() left_out=() failed=0 passed_total=0 failed_total=0
for preset in "${presets[@]}"; do
    whole=$(grep "^$preset||" <<<"$skips" | head -n 1 | cut -d'|' -f3)
    if [ -n "$whole" ]; then
        left_out+=("$preset: the whole build ($whole)")
        continue
    fi
    dir=$(dir_of "$preset")
    rm -f "$dir/ctest-results.xml"
    echo "== $preset: build"
    if ! cmake -D PRESET="$preset" -D ALWAYS=ON -P scripts/preset.cmake ||
        ! cmake --build --preset "$preset" --parallel "$jobs"; then
        ran+=("$preset: FAILED to build (errors above)")
        failed=1
        continue
    fi
    echo "== $preset: tests"
    ctest --preset "$preset" -j "$jobs" --output-junit ctest-results.xml || failed=1
    results=$dir/ctest-results.xml
    if [ ! -f "$results" ]; then
        ran+=("$preset: built; ctest FAILED to run")
        failed=1
        continue
    fi
    total=$(attribute tests "$results")
    bad=$(attribute failures "$results")
    skipped=$(($(attribute skipped "$results") + $(attribute disabled "$results")))
    passed=$((total - bad - skipped))
    passed_total=$((passed_total + passed))
    failed_total=$((failed_total + bad))
    line="$preset: built; $total tests, $passed passed, $bad failed"
    [ "$skipped" -eq 0 ] || line+=", $skipped not run"
    if [ "$total" -eq 0 ]; then
        line+=" (FAILED: no test ran)"
        failed=1
    elif [ "$bad" -ne 0 ]; then
        line+=" (FAILED)"
    fi
    ran+=("$line")
    # What this preset's configuration left out, as its CMake run recorded it.
    if [ -f "$dir/skipped.txt" ]; then
        while IFS= read -r s; do left_out+=("$preset: $s"); done <"$dir/skipped.txt"
    fi
    while IFS='|' read -r p part reason; do
        [ "$p" = "$preset" ] && [ -n "$part" ] && left_out+=("$preset: $part ($reason)")
    done <<<"$skips"
done

echo
echo "== make test: what ran"
[ ${#ran[@]} -gt 0 ] || ran=("nothing")
printf '  %s\n' "${ran[@]}"
if [ ${#left_out[@]} -eq 0 ]; then
    echo "== skipped: nothing"
else
    echo "== skipped"
    printf '  %s\n' "${left_out[@]}"
fi
echo "tests: $passed_total passed, $failed_total failed"
exit $failed
