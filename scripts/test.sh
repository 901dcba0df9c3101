#!/usr/bin/env bash
# Builds and tests the given presets (all three by default), going on past a
# failure, and ends with what ran, with its counts, and what was left out and why.
# A test a configuration leaves out for want of a tool is a disabled ctest test
# labelled "not run: <reason>"; a preset whose toolchain is missing is left out whole.
# usage: JOBS=n [SKIP_MISSING=1] scripts/test.sh [preset...]
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
jobs=${JOBS:-$(nproc)}
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default asan-ubsan m32)

# "preset|reason" for each preset this machine cannot build (SKIP_MISSING=1 only).
unbuildable=$(scripts/prerequisites.sh test) || exit 1

dir_of() {
    case $1 in
    default) echo build ;;
    asan-ubsan) echo build-asan ;;
    *) echo "build-$1" ;;
    esac
}

ran=() left_out=() failed=0 passed_total=0 failed_total=0
for preset in "${presets[@]}"; do
    why=$(grep "^$preset|" <<<"$unbuildable" | head -n 1 | cut -d'|' -f2)
    if [ -n "$why" ]; then
        left_out+=("$preset: the whole build ($why)")
        continue
    fi
    dir=$(dir_of "$preset")
    # Configured from scratch every time: no setting or tool lookup of an earlier
    # configuration (or of one made by hand in the folder) survives.
    echo "== $preset: configuring $dir/ afresh, then building"
    if ! cmake --preset "$preset" --fresh --log-level=WARNING >/dev/null ||
        ! cmake --build --preset "$preset" --parallel "$jobs"; then
        ran+=("$preset: FAILED to build (errors above)")
        failed=1
        continue
    fi
    echo "== $preset: tests"
    log=$dir/ctest-output.txt
    ctest --preset "$preset" -j "$jobs" --no-label-summary | tee "$log"
    [ "${PIPESTATUS[0]}" -eq 0 ] || failed=1
    # ctest's own count of what it ran, "N% tests passed, F tests failed out of T",
    # which leaves out the disabled tests.
    if ! [[ $(grep -E '^[0-9]+% tests passed' "$log") =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
        ran+=("$preset: built; no test ran (FAILED)")
        failed=1
        continue
    fi
    bad=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
    passed=$((total - bad))
    passed_total=$((passed_total + passed))
    failed_total=$((failed_total + bad))
    mapfile -t not_run < <(cmake -D DIR="$dir" -P scripts/not_run.cmake 2>&1)
    line="$preset: built; $((total + ${#not_run[@]})) tests, $passed passed, $bad failed"
    [ ${#not_run[@]} -eq 0 ] || line+=", ${#not_run[@]} not run"
    [ "$bad" -eq 0 ] || line+=" (FAILED)"
    ran+=("$line")
    for t in "${not_run[@]}"; do left_out+=("$preset: $t"); done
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
