#!/usr/bin/env bash
# The README's CI recipe on a user's GoogleTest suite (tests/ci/), built against
# the installed package: run plain, with the recipe, with checkedptr/gtest.h,
# with suppressions, as a parallel ctest with a log per process, with the JSON
# lines and with a SARIF log checked by the published schema.
# usage: ci_project.sh SOURCE WORK PYTHON SCHEMA
set -euo pipefail
src=$1 work=$2 python=$3 schema=$4
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
rm -rf "$work"
mkdir -p "$work"
cmake -S "$src" -B "$work/library" -DCHECKEDPTR_BUILD_TESTS=OFF > "$work/log" 2>&1 || fail "configure the library: $(cat "$work/log")"
cmake --install "$work/library" --prefix "$work/prefix" > "$work/log" 2>&1 || fail "install: $(cat "$work/log")"
cmake -S "$src/tests/ci" -B "$work/app" -DCMAKE_PREFIX_PATH="$work/prefix" > "$work/log" 2>&1 ||
    fail "configure the suite: $(cat "$work/log")"
cmake --build "$work/app" > "$work/log" 2>&1 || fail "build the suite: $(cat "$work/log")"
app=$work/app
line1=$(grep -n 'PLACE-1' "$src/tests/ci/suite.cpp" | cut -d: -f1)
line2=$(grep -n 'PLACE-2' "$src/tests/ci/suite.cpp" | cut -d: -f1)
recipe=(CHECKEDPTR_EXIT_CODE=86 CHECKEDPTR_MAX_VIOLATIONS=10000 CHECKEDPTR_DETAIL=1 CHECKEDPTR_LOG=stderr)
clean=(env -u CHECKEDPTR_EXIT_CODE -u CHECKEDPTR_SUMMARY -u CHECKEDPTR_LOG -u CHECKEDPTR_DETAIL -u CHECKEDPTR_SARIF
    -u CHECKEDPTR_SUPPRESSIONS -u CHECKEDPTR_LOG_FORMAT -u CHECKEDPTR_ON_VIOLATION -u CHECKEDPTR_MAX_VIOLATIONS)
# run NAME [VAR=value...] -- program args: status in $status, output in NAME.out and NAME.err
run() {
    local name=$1
    shift
    local vars=()
    while [ "$1" != -- ]; do
        vars+=("$1")
        shift
    done
    shift
    set +e
    (cd "$app" && "${clean[@]}" "${vars[@]}" SUITE_WITNESS="$work/$name.witness" "$@") > "$work/$name.out" 2> "$work/$name.err"
    status=$?
    set -e
}
has_line() { grep -qxF -- "$2" "$work/$1" || fail "$1 lacks the line \"$2\": $(cat "$work/$1")"; }
lacks() { ! grep -qF -- "$2" "$work/$1" || fail "$1 has \"$2\": $(cat "$work/$1")"; }

# Plain: every test passes, the two diagnostic lines on standard output, status 0.
run plain -- ./suite
[ "$status" = 0 ] || fail "plain: status $status"
has_line plain.out "  pointer dereference out of range"
has_line plain.out "  dereferencing unallocated memory"
has_line plain.out "[  PASSED  ] 5 tests."
lacks plain.out checkedptr
[ ! -s "$work/plain.err" ] || fail "plain: standard error: $(cat "$work/plain.err")"
(cd "$app" && "${clean[@]}" ctest -R '^suite$' > "$work/ctest-plain.out" 2>&1) || fail "plain ctest failed"

# The recipe: all five run, the witness written, then status 86 and the summary.
run recipe "${recipe[@]}" -- ./suite
[ "$status" = 86 ] || fail "recipe: status $status: $(cat "$work/recipe.err")"
has_line recipe.out "[  PASSED  ] 5 tests."
[ "$(cat "$work/recipe.witness" 2> /dev/null)" = destroyed ] || fail "recipe: the static destructor wrote nothing"
has_line recipe.err "checkedptr summary: 2 violations (unallocated 1, out_of_range 1) at 2 places, 0 suppressed"
grep -qE "^  1 out_of_range at .*total.* $src/tests/ci/suite.cpp:$line1\$" "$work/recipe.err" ||
    fail "recipe: no summary line at suite.cpp:$line1: $(cat "$work/recipe.err")"
grep -qE "^  1 unallocated at .* $src/tests/ci/suite.cpp:$line2\$" "$work/recipe.err" ||
    fail "recipe: no summary line at suite.cpp:$line2: $(cat "$work/recipe.err")"
[ "$(grep -c '^==checkedptr== pid [0-9]* suite$' "$work/recipe.err")" = 3 ] ||
    fail "recipe: two reports and the summary should begin with the marker: $(cat "$work/recipe.err")"
if (cd "$app" && "${clean[@]}" "${recipe[@]}" ctest -R '^suite$' --output-on-failure > "$work/ctest-recipe.out" 2>&1); then
    fail "recipe: ctest passed"
fi
grep -qF "checkedptr summary: 2 violations" "$work/ctest-recipe.out" || fail "recipe: ctest shows no summary"

# checkedptr/gtest.h: exactly the two tests fail, by name, in the XML too.
run header -- ./suite_checked "--gtest_output=xml:$work/header.xml"
[ "$status" = 1 ] || fail "header: status $status"
has_line header.out "[  FAILED  ] Suite.Totals"
has_line header.out "[  FAILED  ] Suite.ReadsAfterDispose"
has_line header.out "[  PASSED  ] 3 tests."
has_line header.out " 2 FAILED TESTS"
grep -qF "suite.cpp:$line1: Failure" "$work/header.out" || fail "header: no failure at suite.cpp:$line1"
"$python" - "$work/header.xml" << 'EOF' || fail "header: the XML"
import sys, xml.etree.ElementTree as ET
cases = ET.parse(sys.argv[1]).getroot().iter("testcase")
failed = {c.get("name"): [f.get("message") for f in c.findall("failure")] for c in cases}
assert len(failed) == 5, failed
bad = {n for n, f in failed.items() if f}
assert bad == {"Totals", "ReadsAfterDispose"}, bad
assert "out_of_range" in failed["Totals"][0] and "unallocated" in failed["ReadsAfterDispose"][0], failed
EOF
# A process per test, as gtest_discover_tests registers them.
if (cd "$app" && "${clean[@]}" ctest -R '^each\.' > "$work/ctest-each.out" 2>&1); then fail "each: ctest passed"; fi
grep -qF "60% tests passed, 2 tests failed out of 5" "$work/ctest-each.out" || fail "each: $(cat "$work/ctest-each.out")"
grep -qE "each\.Suite\.Totals .*Failed" "$work/ctest-each.out" || fail "each: Totals did not fail"
grep -qE "each\.Suite\.ReadsAfterDispose .*Failed" "$work/ctest-each.out" || fail "each: ReadsAfterDispose did not fail"

# Suppressions: one place silenced; that test passes, the status follows the other.
printf '%s\n' "# known: the loop's bound" "out_of_range:total  # the loop" > "$work/one.supp"
run suppressed "${recipe[@]}" "CHECKEDPTR_SUPPRESSIONS=$work/one.supp" -- ./suite
[ "$status" = 86 ] || fail "suppressed: status $status"
has_line suppressed.err "checkedptr summary: 1 violation (unallocated 1) at 1 place, 1 suppressed"
lacks suppressed.err "pointer dereference out of range"
run suppressed-header "${recipe[@]}" "CHECKEDPTR_SUPPRESSIONS=$work/one.supp" -- ./suite_checked
[ "$status" = 1 ] || fail "suppressed-header: status $status"
has_line suppressed-header.out "[  FAILED  ] Suite.ReadsAfterDispose"
has_line suppressed-header.out " 1 FAILED TEST"
printf '%s\n' "*:^*/suite.cpp\$" > "$work/all.supp"
run all-suppressed "${recipe[@]}" "CHECKEDPTR_SUPPRESSIONS=$work/all.supp" -- ./suite
[ "$status" = 0 ] || fail "all-suppressed: status $status"
has_line all-suppressed.err "checkedptr summary: 0 violations, 2 suppressed"
printf '%s\n' "out_of_range:total" "out_of_rnage:total" > "$work/bad.supp"
run bad-suppressions "${recipe[@]}" "CHECKEDPTR_SUPPRESSIONS=$work/bad.supp" -- ./suite
[ "$status" = 1 ] || fail "bad-suppressions: status $status"
grep -qF "CHECKEDPTR_SUPPRESSIONS=$work/bad.supp line 2: \"out_of_rnage:total\" names no kind" "$work/bad-suppressions.err" ||
    fail "bad-suppressions: $(cat "$work/bad-suppressions.err" "$work/bad-suppressions.out")"
lacks bad-suppressions.out "[==========]"

# A parallel ctest with a log per process: each report under a marker that
# names the process whose file it is.
mkdir -p "$work/logs"
(cd "$app" && "${clean[@]}" CHECKEDPTR_EXIT_CODE=86 CHECKEDPTR_DETAIL=1 "CHECKEDPTR_LOG=$work/logs/run.%p.log" \
    ctest -j4 -R '^each\.' > "$work/ctest-j4.out" 2>&1) && fail "j4: ctest passed"
reports=0
for log in "$work"/logs/run.*.log; do
    pid=${log##*/run.}
    pid=${pid%.log}
    markers=$(grep -c '^==checkedptr==' "$log" || true)
    [ "$(grep -c "^==checkedptr== pid $pid suite_checked\$" "$log" || true)" = "$markers" ] ||
        fail "j4: $log has a marker of another process: $(cat "$log")"
    n=$(grep -cE '^  (pointer dereference out of range|dereferencing unallocated memory)$' "$log" || true)
    [ "$markers" = $((n + 1)) ] || fail "j4: $log: $n reports, $markers markers"
    reports=$((reports + n))
done
[ "$(ls "$work"/logs | wc -l)" = 5 ] || fail "j4: not one log per process: $(ls "$work"/logs)"
[ "$reports" = 2 ] || fail "j4: $reports reports in the logs"

# The JSON lines, every field, and the test's name.
run json CHECKEDPTR_LOG_FORMAT=json CHECKEDPTR_SUMMARY=1 "CHECKEDPTR_LOG=$work/json.log" -- ./suite_checked
"$python" - "$work/json.log" "$line1" "$line2" << 'EOF' || fail "json: $(cat "$work/json.log")"
import json, sys
lines = [json.loads(l) for l in open(sys.argv[1])]
want = {"Suite.Totals": ("out_of_range", int(sys.argv[2]), 3, 3), "Suite.ReadsAfterDispose": ("unallocated", int(sys.argv[3]), 1, 0)}
violations = [l for l in lines if "violation" in l]
assert len(violations) == 2 and "summary" in lines[-1] and len(lines) == 3, lines
for v in violations:
    kind, line, index, count = want[v["test"]]
    assert (v["kind"], v["index"], v["count"], v["type"]) == (kind, index, count, "int"), v
    assert v["message"] and v["pid"] > 0 and v["program"].endswith("/suite_checked"), v
    frames = v["stacks"][0]["frames"]
    assert v["stacks"][0]["title"] == "violation" and frames, v
    top = frames[0]
    assert top["file"].endswith("/tests/ci/suite.cpp") and top["line"] == line, top
    assert top["module"].endswith("/suite_checked") and top["offset"].startswith("0x") and top["function"], top
s = lines[-1]["summary"]
assert s["violations"] == 2 and s["suppressed"] == 0 and s["kinds"] == {"out_of_range": 1, "unallocated": 1}, s
EOF

# The SARIF log: valid by the published schema, pointing at the user's lines.
run sarif "CHECKEDPTR_SARIF=$work/run.%p.sarif" -- ./suite
[ "$status" = 0 ] || fail "sarif: status $status"
sarif=$(ls "$work"/run.*.sarif)
"$python" - "$sarif" "$schema" "$line1" "$line2" << 'EOF' || fail "sarif: $(cat "$sarif")"
import json, sys, jsonschema
log = json.load(open(sys.argv[1]))
schema = json.load(open(sys.argv[2]))
jsonschema.validators.validator_for(schema)(schema).validate(log)
results = log["runs"][0]["results"]
where = sorted((r["ruleId"], r["locations"][0]["physicalLocation"]["region"]["startLine"],
                r["locations"][0]["physicalLocation"]["artifactLocation"]["uri"]) for r in results)
assert [(w[0], w[1]) for w in where] == [("out_of_range", int(sys.argv[3])), ("unallocated", int(sys.argv[4]))], where
assert all(w[2].startswith("file:///") and w[2].endswith("/tests/ci/suite.cpp") for w in where), where
# A log the schema refuses is refused: the check can fail.
del log["runs"][0]["tool"]
try:
    jsonschema.validators.validator_for(schema)(schema).validate(log)
    raise SystemExit("a log without its tool passed")
except jsonschema.ValidationError:
    pass
EOF
echo "ci project: every way passed"
