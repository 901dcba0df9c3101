#!/usr/bin/env bash
# The CI settings on ci_probe.cpp: the default setup's output byte for byte, the
# exit code after all exit-time work, the statuses kept, the summary and its
# bound, one report per place, the log per process, and every refusal at start.
# usage: ci_run.sh PROBE PROBE_FAIL_FAST WORK
set -uo pipefail
probe=$1 probe_ff=$2 work=$3
name=${probe##*/}
rm -rf "$work"
mkdir -p "$work"
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}
# run [VAR=value...] -- program args: $status, $out, $err; the exit-time notes in $notes
run() {
    local vars=()
    while [ "$1" != -- ]; do
        vars+=("$1")
        shift
    done
    shift
    rm -f "$work/notes"
    env -u CHECKEDPTR_EXIT_CODE -u CHECKEDPTR_SUMMARY -u CHECKEDPTR_LOG -u CHECKEDPTR_DETAIL -u CHECKEDPTR_SARIF \
        -u CHECKEDPTR_SUPPRESSIONS -u CHECKEDPTR_LOG_FORMAT -u CHECKEDPTR_ON_VIOLATION -u CHECKEDPTR_MAX_VIOLATIONS \
        CI_PROBE_OUT="$work/notes" "${vars[@]}" "$@" > "$work/out" 2> "$work/err"
    status=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
    notes=$(cat "$work/notes" 2> /dev/null)
}
expect() { # what, got, wanted
    [ "$2" = "$3" ] || fail "$1: got [$2], wanted [$3]"
}
range='  pointer dereference out of range'
exit_work=$'exit handler after\nexit handler before\nstatic destructor\nlibrary static destructor'

# The default setup: exactly what the library always printed, byte for byte.
run -- "$probe" places
printf -v wanted 'main\n%s' "$(for i in $(seq 44); do echo "$range"; done)"
printf -v wanted '%s\nsum 0\nunflushed' "$wanted"
[ "$(od -c "$work/out")" = "$(printf '%s' "$wanted" | od -c)" ] || fail "default output changed: $(cat "$work/out")"
expect "default: status" "$status" 0
expect "default: standard error" "$err" ""
expect "default: exit-time work" "$notes" "$exit_work"

# The exit code, after every exit handler and static destructor and the flush.
run CHECKEDPTR_EXIT_CODE=7 -- "$probe" one
expect "exit code: status" "$status" 7
expect "exit code: exit-time work" "$notes" "$exit_work"
expect "exit code: output" "${out%%checkedptr summary*}" $'main\n'"$range"$'\n0\nunflushed'
grep -qxE '  1 out_of_range at main .*/ci_probe.cpp:[0-9]+' "$work/out" || fail "exit code: the summary's place: $out"
grep -qx 'unflushedcheckedptr summary: 1 violation (out_of_range 1) at 1 place, 0 suppressed' "$work/out" ||
    fail "exit code: the summary: $out"
# A status the program chose, no violation, and the endings that run no exit handler.
run CHECKEDPTR_EXIT_CODE=7 -- "$probe" one 3
expect "own status" "$status" 3
run CHECKEDPTR_EXIT_CODE=7 -- "$probe" none
expect "no violation: status" "$status" 0
expect "no violation: output" "$out" $'main\nunflushedcheckedptr summary: 0 violations, 0 suppressed'
for ending in quick_exit _Exit; do
    run CHECKEDPTR_EXIT_CODE=7 -- "$probe" "$ending"
    expect "$ending: status" "$status" 0
    expect "$ending: exit-time work" "$notes" ""
done
run CHECKEDPTR_EXIT_CODE=7 CHECKEDPTR_ON_VIOLATION=exit -- "$probe" one
expect "exit mode: status" "$status" 1
case $out in *"checkedptr summary: 1 violation"*) ;; *) fail "exit mode: no summary: $out" ;; esac

# The summary alone: most frequent place first, ten of them, then how many more.
run CHECKEDPTR_SUMMARY=1 CHECKEDPTR_LOG=stderr -- "$probe" places
expect "summary: status" "$status" 0
mapfile -t lines < "$work/err"
last=$((${#lines[@]} - 1))
expect "summary: marker" "${lines[$((last - 12))]}" "==checkedptr== pid ${lines[0]#==checkedptr== pid }"
expect "summary: head" "${lines[$((last - 11))]}" "checkedptr summary: 44 violations (out_of_range 44) at 13 places, 0 suppressed"
case ${lines[$((last - 10))]} in "  32 out_of_range at "*"atPlace"*"ci_probe.cpp:"*) ;; *) fail "summary: first place: ${lines[$((last - 10))]}" ;; esac
case ${lines[$((last - 9))]} in "  1 out_of_range at main "*"/ci_probe.cpp:"*) ;; *) fail "summary: second place: ${lines[$((last - 9))]}" ;; esac
expect "summary: bound" "${lines[$last]}" "  and 3 more places"
expect "summary: markers" "$(grep -c "^==checkedptr== pid [0-9]* $name\$" "$work/err")" 45

# One report per place: the loop's first with its stack, the rest a reference.
run CHECKEDPTR_SUMMARY=1 CHECKEDPTR_DETAIL=1 -- "$probe" places
expect "per place: diagnostic lines" "$(grep -cx "$range" "$work/out")" 44
expect "per place: references" "$(grep -cE '^    index [0-9]+, count 3, at the place of violation 1 \([0-9]+ times there\)$' "$work/out")" 31
expect "per place: detail lines" "$(grep -c '^    index .*, type int, at ' "$work/out")" 13
grep -qx '    index 34, count 3, at the place of violation 1 (32 times there)' "$work/out" || fail "per place: the last reference"

# The detail line alone, without a setting for CI, prints every stack, as it always did.
run CHECKEDPTR_DETAIL=1 -- "$probe" places
expect "detail alone: references" "$(grep -c 'at the place of violation' "$work/out")" 0
expect "detail alone: detail lines" "$(grep -c '^    index .*, type int, at ' "$work/out")" 44
expect "detail alone: summary" "$(grep -c 'checkedptr summary' "$work/out")" 0
expect "detail alone: status" "$status" 0

# Suppressed violations count toward neither the limit nor the exit code.
printf 'out_of_range:atPlace\n' > "$work/loop.supp"
run CHECKEDPTR_EXIT_CODE=7 CHECKEDPTR_MAX_VIOLATIONS=13 "CHECKEDPTR_SUPPRESSIONS=$work/loop.supp" -- "$probe" places
expect "suppressed: status" "$status" 7
expect "suppressed: diagnostic lines" "$(grep -cx "$range" "$work/out")" 12
expect "suppressed: the limit's line" "$(grep -c 'CHECKEDPTR_MAX_VIOLATIONS=13 reached' "$work/out")" 0
grep -qx 'unflushedcheckedptr summary: 12 violations (out_of_range 12) at 12 places, 32 suppressed' "$work/out" ||
    fail "suppressed: summary: $out"
# The limit ends the process with status 1, as it always did, and the summary follows its line.
run CHECKEDPTR_EXIT_CODE=7 CHECKEDPTR_MAX_VIOLATIONS=12 "CHECKEDPTR_SUPPRESSIONS=$work/loop.supp" -- "$probe" places
expect "suppressed: the limit's status" "$status" 1
grep -qx "CHECKEDPTR_MAX_VIOLATIONS=12 reached: ending the process" "$work/out" || fail "suppressed: the limit: $out"

# %p and %% in CHECKEDPTR_LOG.
rm -f "$work"/log.*
run "CHECKEDPTR_LOG=$work/log.%p.%%.txt" -- "$probe" one
logs=("$work"/log.*)
expect "log per process: files" "${#logs[@]}" 1
pid=${logs[0]#"$work"/log.}
pid=${pid%.%.txt}
expect "log per process: content" "$(cat "${logs[0]}")" "==checkedptr== pid $pid $name"$'\n'"$range"

# Every refusal, when the program starts: before main prints anything.
refused() { # setting=value, the rest of the line
    run "$1" -- "$probe" one
    expect "refusal of $1: status" "$status" 1
    expect "refusal of $1: output" "$out" "$1 $2"
}
for v in 0 256 -1 +3 7x '' ' 7'; do
    [ -z "$v" ] && continue
    refused "CHECKEDPTR_EXIT_CODE=$v" "is not a whole number from 1 to 255"
done
for v in 2 yes on; do refused "CHECKEDPTR_SUMMARY=$v" "is not one of: 0, 1"; done
for v in JSON xml; do refused "CHECKEDPTR_LOG_FORMAT=$v" "is not one of: text, json"; done
refused "CHECKEDPTR_SARIF=$work/no such folder/x.sarif" "cannot be written: No such file or directory"
refused "CHECKEDPTR_SUPPRESSIONS=$work/missing.supp" "cannot be opened: No such file or directory"
kinds="null_pointer, unallocated, out_of_range, invalid_selection, invalid_distance, double_dispose, unterminated_string, misplaced_dispose, negative_count, range_ended, or *"
n=0
while IFS='|' read -r text why; do
    n=$((n + 1))
    printf '# rules\nout_of_range:f\n\n%s\n' "$text" > "$work/bad$n.supp"
    refused "CHECKEDPTR_SUPPRESSIONS=$work/bad$n.supp" "line 4: \"$text\" $why"
done << EOF
out_of_range|is not KIND:PATTERN
out_of_rnage:f|names no kind of violation ($kinds)
*:|has no pattern
unallocated: ^\$ # nothing left|has no pattern
EOF
# With a setting for CI, CHECKEDPTR_LOG is opened, or refused, at start too.
run CHECKEDPTR_SUMMARY=1 CHECKEDPTR_LOG=stdrr -- "$probe" one
expect "refusal of the log at start: status" "$status" 1
expect "refusal of the log at start" "$out" "CHECKEDPTR_LOG=stdrr is not one of: stdout, stderr, a path with a /"
run "CHECKEDPTR_SUPPRESSIONS=$work/loop.supp" -- "$probe_ff" one
expect "fail-fast: status" "$status" 1
expect "fail-fast: refusal" "$out" "CHECKEDPTR_SUPPRESSIONS=$work/loop.supp is refused: this program was built with CHECKEDPTR_FAIL_FAST, so every violation ends it"
# Comments and blank lines are no rules; a good file is taken.
# A pattern on any frame of the stack: main is beneath the loop's place too.
printf '  # a comment\n\n*:^main$   # every one\n' > "$work/good.supp"
run CHECKEDPTR_EXIT_CODE=7 "CHECKEDPTR_SUPPRESSIONS=$work/good.supp" -- "$probe" places
expect "good file: status" "$status" 0
expect "good file: diagnostic lines" "$(grep -cx "$range" "$work/out")" 0
grep -qx 'unflushedcheckedptr summary: 0 violations, 44 suppressed' "$work/out" || fail "good file: summary: $out"

if [ "$failures" -gt 0 ]; then
    echo "$failures failed" >&2
    exit 1
fi
echo "ci settings: every case passed"
