#!/usr/bin/env bash
# Builds and tests the given presets (all four by default), going on past a
# failure, and ends with what ran, with its counts, and what was left out and why.
# A test a configuration leaves out for want of a tool is a skipped ctest test
# that prints "not run: <reason>"; a preset whose toolchain is missing is left out whole.
# The counts come from the JUnit file ctest writes; the folders are the presets'.
# usage: JOBS=n [SKIP_MISSING=1] scripts/test.sh [preset...]
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
jobs=${JOBS:-$(nproc)}
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default asan-ubsan m32 tsan)

# "preset|reason" for each preset this machine cannot build (SKIP_MISSING=1 only).
unbuildable=$(scripts/prerequisites.sh test) || exit 1
records=$(mktemp -d)
trap 'rm -rf "$records"' EXIT

ran=() left_out=() failed=0 passed_total=0 failed_total=0
for preset in "${presets[@]}"; do
    why=$(grep "^$preset|" <<<"$unbuildable" | head -n 1 | cut -d'|' -f2)
    if [ -n "$why" ]; then
        left_out+=("$preset: the whole build ($why)")
        continue
    fi
    # Configured from scratch every time: no setting or tool lookup of an earlier
    # configuration (or of one made by hand in the folder) survives.
    echo "== $preset: configuring afresh, then building"
    if ! cmake --preset "$preset" --fresh --log-level=WARNING >/dev/null ||
        ! cmake --build --preset "$preset" --parallel "$jobs"; then
        ran+=("$preset: FAILED to build (errors above)")
        failed=1
        continue
    fi
    echo "== $preset: tests"
    junit=$records/$preset.xml
    ctest --preset "$preset" -j "$jobs" --no-label-summary --output-junit "$junit" || failed=1
    if ! [ -s "$junit" ] || ! summary=$(cmake -D JUNIT="$junit" -P scripts/summary.cmake 2>&1); then
        ran+=("$preset: built; no test ran (FAILED)")
        failed=1
        continue
    fi
    read -r total passed bad <<<"$(head -n 1 <<<"$summary")"
    mapfile -t not_run < <(tail -n +2 <<<"$summary")
    passed_total=$((passed_total + passed))
    failed_total=$((failed_total + bad))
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
