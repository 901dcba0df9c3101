#!/usr/bin/env bash
# gdb in batch mode on gdb_target: the printers show each state of a pointer and
# a block, and a stop in checkedptr::violated (a breakpoint, or abort mode's
# abort) leads to the function that made the failing access.
# `bt` with the printers starts at the user's own frames, for a direct access and
# for one made inside std::sort.
# usage: gdb.sh <gdb> <gdb_target> <printers.py> <gdb_target.cpp> <stack_probe> <stack_probe.cpp>
set -u
gdb=$1 target=$2 printers=$3 source=$4 stackProbe=$5 stackSource=$6
line=$(grep -n -e '// the failing access$' "$source" | cut -d: -f1)
failed=0
expect() {  # <what> <output> <fixed string>...
    local what=$1 out=$2
    shift 2
    for want in "$@"; do
        if ! grep -qF -- "$want" <<<"$out"; then
            echo "FAILED: $what: no \"$want\" in:"$'\n'"$out"
            failed=1
        fi
    done
}
run() { env "$@" "$gdb" -batch -nx -ex "source $printers" "${commands[@]}" "$target" 2>&1; }

commands=(-ex 'break stop' -ex run -ex up
          -ex 'print p' -ex 'print last' -ex 'print past' -ex 'print before' -ex 'print none'
          -ex 'print emptied' -ex 'print r' -ex 'print *p.top' -ex 'print *emptied.top')
out=$(run)
expect "states" "$out" \
    '= checkedptr::ptr<int> index 0 of 3, refCnt 4 = 10' \
    '= checkedptr::ptr<int> index 2 of 3, refCnt 4 = 30' \
    '= checkedptr::ptr<int> index 5 of 3, refCnt 4, out of range' \
    '= checkedptr::ptr<int> index -1 of 3, refCnt 4, out of range' \
    '= checkedptr::ptr<int> null' \
    '= checkedptr::ptr<int> index 0 of 0, refCnt 1, unallocated' \
    '= checkedptr::sptr<reading> index 0 of 2, refCnt 1 = {ival = 7, dval = 0.5}' \
    '= checkedptr::RCobj<int> count 3, refCnt 4 = {10, 20, 30}' \
    '= checkedptr::RCobj<int> count 0, refCnt 1'

# Positions far off, and one between two elements before the array: the index
# printed is the one report() printed (signed address-wide distance, truncated).
commands=(-ex 'break stop' -ex run -ex up -ex 'print across' -ex 'print between')
out=$(run)
for label in across between; do
    index=$(grep -A4 "state of smart pointer $label:" <<<"$out" | sed -n 's/^   array index = //p')
    [ -n "$index" ] || { echo "FAILED: $label: no report in:"$'\n'"$out"; failed=1; }
    expect "$label" "$out" " index $index of "
done

# A cycle and a 3000-node list: each print ends, with no Python exception, within
# print max-depth and print elements (each pointer is one level and one element).
# nested <what> <line> <pointers> <end>: the line has that many pointers and ends
# in <end> and the closing braces.
nested() {
    local what=$1 line=$2 want=$3 end=$4 got open
    got=$(grep -o 'checkedptr::sptr<node> index' <<<"$line" | wc -l)
    open=$(sed 's/}*$//' <<<"$line")
    if [ "$got" -ne "$want" ] || [ "${open%"$end"}" = "$open" ]; then
        echo "FAILED: $what: $got pointers (not $want), or not ending in $end: ${line:0:300}..."
        failed=1
    fi
}
commands=(-ex 'break stop' -ex run -ex up -ex 'print ring' -ex 'print chain' -ex 'set print max-depth 2'
          -ex 'print ring' -ex 'set print max-depth unlimited' -ex 'set print elements 4' -ex 'print chain'
          -ex 'set print elements unlimited' -ex 'print ring' -ex 'print chain' -ex 'print *chain.top')
out=$(run)
if grep -q 'Python Exception\|Traceback\|Error' <<<"$out"; then
    echo "FAILED: lists: an exception:"$'\n'"$(grep -m3 'Python Exception\|Traceback\|Error' <<<"$out")"
    failed=1
fi
lines=()
while IFS= read -r l; do lines+=("$l"); done < <(grep -E '^\$[0-9]+ = (checkedptr::sptr<node>|checkedptr::RCobj<node>)' <<<"$out")
if [ ${#lines[@]} -ne 7 ]; then
    echo "FAILED: lists: ${#lines[@]} of 7 prints:"$'\n'"$out"
    failed=1
else
    nested "cycle, default max-depth 20" "${lines[0]}" 21 'refCnt 2 = {...'
    nested "list, default max-depth 20" "${lines[1]}" 21 'value = 2980, next = checkedptr::sptr<node> index 0 of 1, refCnt 1 = {...'
    nested "cycle, max-depth 2" "${lines[2]}" 3 'refCnt 2 = {...'
    nested "list, elements 4" "${lines[3]}" 5 'value = 2996, next = checkedptr::sptr<node> index 0 of 1, refCnt 1 = ...'
    nested "cycle, both unlimited" "${lines[4]}" 201 'refCnt 2 = ...'
    nested "list, both unlimited" "${lines[5]}" 201 'value = 2800, next = checkedptr::sptr<node> index 0 of 1, refCnt 1 = ...'
    expect "block of a list" "${lines[6]}" '$7 = checkedptr::RCobj<node> count 1, refCnt 1 = {{value = 2999, next = checkedptr::sptr<node>'
fi

# With the printers loaded, the stop selects the function that made the access.
commands=(-ex 'break checkedptr::violated' -ex run -ex 'print p' -ex 'info frame')
out=$(run)
expect "breakpoint" "$out" 'Breakpoint 1, checkedptr::violated' \
    "readPastTheEnd (p=...) at $source:$line" 'checkedptr::ptr<int> index 0 of 3, refCnt 4 = 10'

# Without them, it is the first frame above the library's own.
out=$("$gdb" -batch -nx -ex 'break checkedptr::violated' -ex run -ex bt "$target" 2>&1)
first=$(grep -E '^#[0-9]+ ' <<<"$out" | grep -vE ' (in )?checkedptr::' | head -1)
expect "breakpoint, no printers" "$first" "readPastTheEnd (p=...) at $source:$line"

# The frame filter: bt starts at the user's frame; bt -no-filters still shows every frame.
backtrace() { sed -n '/^backtrace$/,$p' <<<"$1" | grep -m1 -E '^#[0-9]+ '; }
commands=(-ex 'break checkedptr::violated' -ex run -ex 'echo backtrace\n' -ex bt -ex 'bt -no-filters')
out=$(run)
# With a frame filter gdb names the function with its parameter types.
if ! grep -qE "in readPastTheEnd(\(checkedptr::ptr<int>&\))? \(p=\.\.\.\) at $source:$line\$" <<<"$(backtrace "$out")"; then
    echo "FAILED: bt, filtered, starts with \"$(backtrace "$out")\""
    failed=1
fi
expect "bt -no-filters" "$out" '#0  checkedptr::violated'
sortLine=$(grep -n -e '// the failing access in sortDescending$' "$stackSource" | cut -d: -f1)
out=$("$gdb" -batch -nx -ex "source $printers" -ex 'break checkedptr::violated' -ex 'run sort' \
    -ex 'echo backtrace\n' -ex bt "$stackProbe" 2>&1)
# The stop, and bt, both start at the line that called std::sort.
for first in "$(grep -m1 -E '^#[0-9]+ ' <<<"$out")" "$(backtrace "$out")"; do
    if ! grep -qE "in sortDescending(\(checkedptr::ptr<int>, int\))? \(.* at $stackSource:$sortLine\$" <<<"$first"; then
        echo "FAILED: inside std::sort: \"$first\" is not sortDescending at line $sortLine:"$'\n'"$out"
        failed=1
    fi
done
if sed -n '/^backtrace$/,$p' <<<"$out" | grep -E '^#[0-9]+ ' | grep -qE ' in (std::|__gnu_cxx::|checkedptr::)'; then
    echo "FAILED: bt inside std::sort shows the library's or the standard library's frames:"$'\n'"$out"
    failed=1
fi

commands=(-ex run -ex 'print p')
out=$(run CHECKEDPTR_ON_VIOLATION=abort)
expect "abort mode" "$out" 'Program received signal SIGABRT' \
    "readPastTheEnd (p=...) at $source:$line" 'checkedptr::ptr<int> index 0 of 3, refCnt 4 = 10'

# The printers the program carries (checkedptr/printers.h), loaded by gdb itself
# once the program's folder is under its auto-load safe-path: no source. A
# pointer to storage released while the detail records it says where.
reSized=$(grep -n -F -e 'emptied.reSize(0);' "$source" | cut -d: -f1)
auto=(-iex "add-auto-load-safe-path $(dirname "$target")")
out=$(env CHECKEDPTR_DETAIL=1 "$gdb" -batch -nx "${auto[@]}" -ex 'break stop' -ex run -ex up -ex 'print p' \
    -ex 'print emptied' "$target" 2>&1)
expect "auto-loaded" "$out" '= checkedptr::ptr<int> index 0 of 3, refCnt 4 = 10' \
    "= checkedptr::ptr<int> index 0 of 0, refCnt 1, unallocated, released by reSize at $source:$reSized"
out=$("$gdb" -batch -nx "${auto[@]}" -ex 'break stop' -ex run -ex up -ex 'print emptied' "$target" 2>&1)
if ! grep -qxF '$1 = checkedptr::ptr<int> index 0 of 0, refCnt 1, unallocated' <<<"$out"; then
    echo "FAILED: a release named without the detail:"$'\n'"$out"
    failed=1
fi
# Outside the safe-path gdb declines them, and says so.
out=$("$gdb" -batch -nx -ex 'break stop' -ex run -ex up -ex 'print p' "$target" 2>&1)
expect "declined" "$out" "auto-loading has been declined"
if grep -qF '= checkedptr::ptr<int> index' <<<"$out"; then
    echo "FAILED: printers loaded outside the safe-path:"$'\n'"$out"
    failed=1
fi
# Auto-loaded and sourced as well: one stop handler, so the frame is shown once.
out=$("$gdb" -batch -nx "${auto[@]}" -ex "source $printers" -ex 'break checkedptr::violated' -ex run "$target" 2>&1)
shown=$(grep -c "readPastTheEnd (p=...) at $source:$line" <<<"$out")
if [ "$shown" -ne 1 ]; then
    echo "FAILED: the failing frame shown $shown times:"$'\n'"$out"
    failed=1
fi

[ $failed -eq 0 ] && echo "gdb: all states and stops as expected"
exit $failed
