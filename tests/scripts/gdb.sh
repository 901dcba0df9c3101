#!/usr/bin/env bash
# gdb in batch mode on gdb_target: the printers show each state of a pointer and
# a block, and a stop in checkedptr::violated (a breakpoint, or abort mode's
# abort) leads to the function that made the failing access.
# usage: gdb.sh <gdb> <gdb_target> <printers.py> <gdb_target.cpp>
set -u
gdb=$1 target=$2 printers=$3 source=$4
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
    '= ptr<int> index 0 of 3, refCnt 4 = 10' \
    '= ptr<int> index 2 of 3, refCnt 4 = 30' \
    '= ptr<int> index 5 of 3, refCnt 4, out of range' \
    '= ptr<int> index -1 of 3, refCnt 4, out of range' \
    '= ptr<int> null' \
    '= ptr<int> index 0 of 0, refCnt 1, unallocated' \
    '= sptr<reading> index 0 of 2, refCnt 1 = {ival = 7, dval = 0.5}' \
    '= RCobj<int> count 3, refCnt 4 = {10, 20, 30}' \
    '= RCobj<int> count 0, refCnt 1'

# With the printers loaded, the stop selects the function that made the access.
commands=(-ex 'break checkedptr::violated' -ex run -ex 'print p' -ex 'info frame')
out=$(run)
expect "breakpoint" "$out" 'Breakpoint 1, checkedptr::violated' \
    "readPastTheEnd (p=...) at $source:$line" 'ptr<int> index 0 of 3, refCnt 4 = 10'

# Without them, it is the first frame above the library's own.
out=$("$gdb" -batch -nx -ex 'break checkedptr::violated' -ex run -ex bt "$target" 2>&1)
first=$(grep -E '^#[0-9]+ ' <<<"$out" | grep -vE ' (in )?(checkedptr::|s?ptr<[^ ]*>::)' | head -1)
expect "breakpoint, no printers" "$first" "readPastTheEnd (p=...) at $source:$line"

commands=(-ex run -ex 'print p')
out=$(run CHECKEDPTR_ON_VIOLATION=abort)
expect "abort mode" "$out" 'Program received signal SIGABRT' \
    "readPastTheEnd (p=...) at $source:$line" 'ptr<int> index 0 of 3, refCnt 4 = 10'

[ $failed -eq 0 ] && echo "gdb: all states and stops as expected"
exit $failed
