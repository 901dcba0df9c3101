#!/usr/bin/env bash
# Where a block was made and where its storage went, for one compiler and data
# model at -O2 -g (and the release's line at -O0): for each mistake of the history probe, the report names the
# user's line of the access, beneath it the line of the dispose or reSize that
# released the storage (with the detail on, with and without origins), and last
# the line that made the block (with CHECKEDPTR_ORIGINS=1), each as the first
# frame of its stack. Then the blocks alive at exit (CHECKEDPTR_LEAKS=1): a
# cycle and a leaked holder are reported, with their lines when origins are
# recorded, and a program without leaks prints nothing more; bad values of the
# switches are refused. The same stacks in the JSON lines and the SARIF log;
# the leaks with the summary for CI; none where frames still hold the blocks
# (exit() called below them) or in a forked child.
# usage: history.sh <source-dir> <work-dir> <compiler> -m64|-m32
set -uo pipefail
src=$1 work=$2 cxx=$3 model=$4
probe=$src/tests/history/history_probe.cpp
mkdir -p "$work"
failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}
"$cxx" -std=c++17 -O2 -g "$model" -I"$src/include" "$probe" -o "$work/probe" || fail "the probe does not build"
timeout=$(command -v timeout) env=$(command -v env)
run() { "$timeout" 30 "$env" "$@" 2>&1; }
line_of() { grep -n -F -e "// $1" "$probe" | cut -d: -f1 | head -1; }
# The first stack line after the line that starts a part: "#0 function at file:line".
first_after() {  # <output> <heading, or empty for the access>
    if [ -z "$2" ]; then
        grep -m1 '^    #0 ' <<<"$1"
    else
        sed -n "/^    $2\$/,\$p" <<<"$1" | grep -m1 '^    #0 '
    fi
}
at_line() { grep -q " at [^ ]*/history_probe.cpp:$2 (" <<<"$1"; }

for what in copy position twice interior; do
    out=$(run CHECKEDPTR_DETAIL=1 CHECKEDPTR_ORIGINS=1 "$work/probe" $what)
    access=$(first_after "$out" "")
    at_line "$access" "$(line_of "access: $what")" || fail "$what: the access is \"$access\":"$'\n'"$out"
    case $what in
        copy | twice) heading='storage released by dispose at:' ;;
        position) heading='storage released by reSize at:' ;;
        interior) heading= ;;
    esac
    if [ -n "$heading" ]; then
        released=$(first_after "$out" "$heading")
        at_line "$released" "$(line_of "released: $what")" ||
            fail "$what: \"$heading\" is followed by \"$released\":"$'\n'"$out"
    elif grep -q 'storage released' <<<"$out"; then
        fail "$what: a release is named where none was:"$'\n'"$out"
    fi
    made=$(first_after "$out" 'block made at:')
    at_line "$made" "$(line_of "made: $what")" || fail "$what: the block was made at \"$made\":"$'\n'"$out"
    [ "$(tail -n 1 <<<"$out")" = end ] || fail "$what: the run did not go on to its end:"$'\n'"$out"
    # Made-at only with origins; neither without the detail.
    out=$(run CHECKEDPTR_DETAIL=1 "$work/probe" $what)
    ! grep -q 'block made at:' <<<"$out" || fail "$what: made-at without CHECKEDPTR_ORIGINS:"$'\n'"$out"
    # The detail alone keeps two return addresses of the release, not its
    # stack: one of them is still the user's line.
    if [ -n "$heading" ]; then
        released=$(first_after "$out" "$heading")
        at_line "$released" "$(line_of "released: $what")" ||
            fail "$what: without origins, \"$heading\" is followed by \"$released\":"$'\n'"$out"
    fi
    out=$(run CHECKEDPTR_ORIGINS=1 "$work/probe" $what)
    [ "$(grep -c '^    ' <<<"$out")" -eq 0 ] || fail "$what: stacks without the detail:"$'\n'"$out"
    [ $failed -eq 0 ] && echo "ok: $what"
done

# Unoptimised, with the detail alone, the release still names the user's line.
"$cxx" -std=c++17 -O0 -g "$model" -I"$src/include" "$probe" -o "$work/probe-O0" || fail "the -O0 probe does not build"
for what in copy position twice; do
    [ $what = position ] && heading='storage released by reSize at:' || heading='storage released by dispose at:'
    out=$(run CHECKEDPTR_DETAIL=1 "$work/probe-O0" $what)
    released=$(first_after "$out" "$heading")
    at_line "$released" "$(line_of "released: $what")" ||
        fail "$what at -O0: \"$heading\" is followed by \"$released\":"$'\n'"$out"
done
[ $failed -eq 0 ] && echo "ok: the releases' lines at -O0"

# The JSON lines and the SARIF log carry the same stacks, under their titles,
# each starting at the user's line; the summary's place stays the access's.
python=$(command -v python3) || fail "python3 not found, for the JSON and SARIF checks"
for what in copy position twice interior; do
    case $what in
        copy | twice) title='storage released by dispose' ;;
        position) title='storage released by reSize' ;;
        interior) title= ;;
    esac
    rm -f "$work/$what.sarif"
    out=$(run CHECKEDPTR_DETAIL=1 CHECKEDPTR_ORIGINS=1 CHECKEDPTR_LOG_FORMAT=json CHECKEDPTR_SUMMARY=1 \
        CHECKEDPTR_SARIF="$work/$what.sarif" "$work/probe" $what)
    printf '%s\n' "$out" >"$work/$what.json"
    "$python" - "$work/$what.json" "$work/$what.sarif" "$title" "$(line_of "access: $what")" \
        "$(line_of "released: $what")" "$(line_of "made: $what")" <<'EOF' ||
import json, sys
json_path, sarif_path, title = sys.argv[1:4]
access, made = int(sys.argv[4]), int(sys.argv[6])
titles = ["violation"] + ([title] if title else []) + ["block made"]
want = {"violation": access, "block made": made}
if title:
    want[title] = int(sys.argv[5])
def first_line(frames):
    assert frames and (frames[0]["file"] or "").endswith("/history_probe.cpp"), frames[:1]
    return frames[0]["line"]
lines = [json.loads(l) for l in open(json_path) if l.startswith("{")]
reports = [l for l in lines if "violation" in l]
summaries = [l for l in lines if "summary" in l]
assert len(reports) == 1 and len(summaries) == 1, lines
stacks = reports[0]["stacks"]
assert [s["title"] for s in stacks] == titles, [s["title"] for s in stacks]
for s in stacks:
    assert first_line(s["frames"]) == want[s["title"]], (s["title"], s["frames"][:1], want)
places = summaries[0]["summary"]["places"]
assert len(places) == 1 and first_line(places[0]["frames"]) == access, places
result, = json.load(open(sarif_path))["runs"][0]["results"]
assert result["locations"][0]["physicalLocation"]["region"]["startLine"] == access
related = result.get("relatedLocations", [])
assert [r["message"]["text"] for r in related] == titles[1:], related
assert len({r["id"] for r in related}) == len(related)
for r in related:
    assert r["physicalLocation"]["artifactLocation"]["uri"].endswith("/history_probe.cpp"), r
    assert r["physicalLocation"]["region"]["startLine"] == want[r["message"]["text"]], (r, want)
assert [s["message"]["text"] for s in result["stacks"]] == titles, result["stacks"]
for s in result["stacks"]:
    region = s["frames"][0]["location"]["physicalLocation"]["region"]
    assert region["startLine"] == want[s["message"]["text"]], (s, want)
EOF
        fail "$what: the JSON line and the SARIF log:"$'\n'"$out"$'\n'"$(cat "$work/$what.sarif")"
    [ $failed -eq 0 ] && echo "ok: $what, JSON and SARIF"
done
# Without the history recorded, the reports have the violation's stack alone.
out=$(run CHECKEDPTR_LOG_FORMAT=json "$work/probe" copy)
grep -q '"stacks":\[{"title":"violation","frames":\[[^]]*\]}\]}$' <<<"$out" ||
    fail "copy: the JSON line without the history recorded:"$'\n'"$out"

# The blocks alive at exit, most bytes first: the holder's block of ten ints,
# then the two nodes of the cycle, one made at each line.
holder=$(line_of "made: holder") cycle=$(line_of "made: cycle")
out=$(run CHECKEDPTR_LEAKS=1 "$work/probe" leak)
int_bytes=$(grep -o '1 block of int, [0-9]* bytes' <<<"$out" | grep -o '[0-9]* bytes')
node_bytes=$(grep -o '2 blocks of node, [0-9]* bytes' <<<"$out" | grep -o '[0-9]* bytes')
if [ -z "$int_bytes" ] || [ -z "$node_bytes" ] || [ "$(head -n 1 <<<"$out")" != end ] ||
    ! grep -qx "checkedptr: 3 blocks still alive at exit, $((${int_bytes% bytes} + ${node_bytes% bytes})) bytes" <<<"$out" ||
    grep -q 'made at' <<<"$out"; then
    fail "leaks:"$'\n'"$out"
else
    echo "ok: leaks, $int_bytes of int and $node_bytes of node"
fi
out=$(run CHECKEDPTR_LEAKS=1 CHECKEDPTR_ORIGINS=1 "$work/probe" leak)
groups=$(grep '^  [0-9]' <<<"$out")
lines=$(grep -o 'history_probe.cpp:[0-9]*' <<<"$(grep '^    #0 ' <<<"$out")" | cut -d: -f2 | tr '\n' ' ')
if [[ $(sed -n 1p <<<"$groups") != "  1 block of int, "*" bytes, made at:" ]] ||
    [ "$(grep -c '^  1 block of node, .* bytes, made at:$' <<<"$groups")" -ne 2 ] ||
    [ "$(cut -d' ' -f1 <<<"$lines")" != "$holder" ] || [ "$(tr ' ' '\n' <<<"$lines" | grep -c "^$cycle\$")" -ne 1 ] ||
    [ "$(tr ' ' '\n' <<<"$lines" | grep -c "^$((cycle + 1))\$")" -ne 1 ]; then
    fail "leaks with origins (lines $lines):"$'\n'"$out"
else
    echo "ok: leaks with origins, made at lines $lines"
fi
out=$(run CHECKEDPTR_LEAKS=1 CHECKEDPTR_ORIGINS=1 CHECKEDPTR_DETAIL=1 "$work/probe" clean)
[ "$out" = end ] || fail "no leaks: the program printed more:"$'\n'"$out"
for name in CHECKEDPTR_LEAKS CHECKEDPTR_ORIGINS; do
    out=$(run $name=yes "$work/probe" clean)
    status=$?
    [ $status -eq 1 ] && [ "$out" = "$name=yes is not one of: 0, 1" ] || fail "$name=yes: status $status:"$'\n'"$out"
done

# Blocks that frames still hold when exit() is called below them are no leaks:
# the blocks leaked before are reported, once; and a child forked with the
# blocks alive reports none of them, its parent reports its own.
leaked() { grep -c '^checkedptr: 3 blocks still alive at exit, [0-9]* bytes$' <<<"$1"; }
out=$(run CHECKEDPTR_LEAKS=1 "$work/probe" deep)
[ "$out" = end ] || fail "exit() below frames holding blocks: reported as leaks:"$'\n'"$out"
out=$(run CHECKEDPTR_LEAKS=1 "$work/probe" below deep)
[ "$(leaked "$out")" -eq 1 ] && [ "$(grep -c 'still alive' <<<"$out")" -eq 1 ] ||
    fail "leaks, then exit() below frames holding blocks:"$'\n'"$out"
out=$(run CHECKEDPTR_LEAKS=1 "$work/probe" below fork)
[ "$(leaked "$out")" -eq 1 ] && [ "$(grep -c 'still alive' <<<"$out")" -eq 1 ] ||
    fail "a forked child: the leaks not reported once, by the parent:"$'\n'"$out"
[ $failed -eq 0 ] && echo "ok: exit() below held blocks, and a forked child"

# The summary for CI reports the leaks too, without CHECKEDPTR_LEAKS, and
# before the process ends with the chosen status; nothing more without leaks.
out=$(run CHECKEDPTR_SUMMARY=1 "$work/probe" clean)
[ "$out" = $'end\ncheckedptr summary: 0 violations, 0 suppressed' ] || fail "summary, no leaks:"$'\n'"$out"
out=$(run CHECKEDPTR_SUMMARY=1 "$work/probe" leak)
[ "$(leaked "$out")" -eq 1 ] && grep -q '^  1 block of int, [0-9]* bytes$' <<<"$out" ||
    fail "summary, leaks:"$'\n'"$out"
out=$(run CHECKEDPTR_EXIT_CODE=86 "$work/probe" copy leak)
status=$?
[ $status -eq 86 ] && [ "$(leaked "$out")" -eq 1 ] && grep -q '^checkedptr summary: 1 violation ' <<<"$out" ||
    fail "exit code, leaks: status $status:"$'\n'"$out"
out=$(run CHECKEDPTR_SUMMARY=1 CHECKEDPTR_LOG_FORMAT=json CHECKEDPTR_ORIGINS=1 "$work/probe" leak)
printf '%s\n' "$out" >"$work/leaks.json"
"$python" - "$work/leaks.json" "$holder" "$cycle" <<'EOF' || fail "summary, JSON leaks:"$'\n'"$out"
import json, sys
holder, cycle = int(sys.argv[2]), int(sys.argv[3])
lines = open(sys.argv[1]).read().splitlines()
assert lines[0] == "end", lines
objects = [json.loads(l) for l in lines[1:]]
leaks = [o["leaks"] for o in objects if "leaks" in o]
assert len(leaks) == 1 and len(objects) == 2 and "summary" in objects[1], objects
groups = leaks[0]["groups"]
assert leaks[0]["blocks"] == 3 and leaks[0]["bytes"] == sum(g["bytes"] for g in groups), leaks
assert [(g["type"], g["blocks"]) for g in groups] == [("int", 1), ("node", 1), ("node", 1)], groups
made = sorted(g["made_at"][0]["line"] for g in groups)
assert made == [cycle, cycle + 1, holder], made
EOF
[ $failed -eq 0 ] && echo "ok: the summary's leaks"

# Several threads making, resizing and letting go of blocks while they are recorded.
"$cxx" -std=c++17 -O2 -g "$model" -pthread -DCHECKEDPTR_THREADS -I"$src/include" "$probe" -o "$work/threads" ||
    fail "the threads probe does not build"
out=$(run CHECKEDPTR_LEAKS=1 CHECKEDPTR_ORIGINS=1 CHECKEDPTR_DETAIL=1 "$work/threads" threads)
grep -qx 'checkedptr: 3 blocks still alive at exit, [0-9]* bytes' <<<"$out" || fail "threads:"$'\n'"$out"

[ $failed -eq 0 ] && echo "history: every report names its lines"
exit $failed
