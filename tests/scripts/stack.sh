#!/usr/bin/env bash
# The stack beneath the detail line, for one compiler and data model: built at
# -O0 and -O2 with -g, each failing access of the stack probe starts the stack at
# the line marked for it, in the function named there; built without -g, at the
# function. Then what happens without a usable symbolizer (none on PATH, one that
# hangs, ends at once or answers nonsense): the offsets alone, a line that says
# why, and the program runs on. The program's children inherit no descriptor of
# the library's, and threads and exit time get their stack too.
# usage: stack.sh <source-dir> <work-dir> <compiler> -m64|-m32
set -uo pipefail
src=$1 work=$2 cxx=$3 model=$4
probe=$src/tests/stack/stack_probe.cpp
mkdir -p "$work"
failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}
build() {  # <name> <flags>...
    local name=$1
    shift
    "$cxx" -std=c++17 "$@" "$model" -I"$src/include" -I"$src/tests/stack" "$probe" -o "$work/$name" ||
        fail "$name does not build"
}
# The first stack line of a run; runs are bounded, so that a hang fails, not stalls.
first() { grep -m1 '^    #0 ' <<<"$1"; }
timeout=$(command -v timeout) env=$(command -v env)
run() { "$timeout" 30 "$env" CHECKEDPTR_DETAIL=1 "$@" 2>&1; }

build O0 -O0 -g
build O2 -O2 -g
build no-g -O0
for opt in O0 O2; do
    for what in sum sort range data template; do
        case $what in
            sum) function=sum file=stack_probe.cpp ;;
            sort) function=sortDescending file=stack_probe.cpp ;;
            range) function=throughRange file=stack_probe.cpp ;;
            data) function=throughData file=stack_probe.cpp ;;
            template) function='int total<int>' file=totals.h ;;
        esac
        marker="// the failing access in ${function##* }"
        [ "$what" = template ] && marker='// the failing access in a template'
        line=$(grep -n -F -e "$marker" "$src/tests/stack/$file" | cut -d: -f1)
        top=$(first "$(run "$work/$opt" "$what")")
        want="    #0 $function("
        if [ "${top#"$want"}" = "$top" ] || ! grep -q " at [^ ]*/$file:$line (.*+0x[0-9a-f]*)$" <<<"$top"; then
            fail "$opt $what: the stack starts with \"$top\", not $function at $file:$line"
        else
            echo "ok: $opt $what: $top"
        fi
    done
done

top=$(first "$(run "$work/no-g" sum)")
if [[ $top != "    #0 sum(checkedptr::ptr<int>, int) ("*"+0x"*")" ]]; then
    fail "without -g: the stack starts with \"$top\", not sum(checkedptr::ptr<int>, int) and its offset"
else
    echo "ok: without -g: $top"
fi

# Only the frames asked for; none with 0; a bad count is refused.
out=$(CHECKEDPTR_DETAIL_FRAMES=2 run "$work/O0" sum)
[ "$(grep -c '^    #' <<<"$out")" -eq 2 ] || fail "CHECKEDPTR_DETAIL_FRAMES=2 gave:"$'\n'"$out"
out=$(CHECKEDPTR_DETAIL_FRAMES=0 run "$work/O0" sum)
[ "$(grep -c '^    #' <<<"$out")" -eq 0 ] || fail "CHECKEDPTR_DETAIL_FRAMES=0 gave:"$'\n'"$out"
out=$(CHECKEDPTR_DETAIL_FRAMES=two run "$work/O0" sum)
status=$?
[ "$status" -eq 1 ] && grep -qx 'CHECKEDPTR_DETAIL_FRAMES=two is not a whole number' <<<"$out" ||
    fail "CHECKEDPTR_DETAIL_FRAMES=two: status $status:"$'\n'"$out"

# Each tool the library can use, named.
for tool in llvm-symbolizer llvm-addr2line addr2line; do
    path=$(command -v $tool) || { fail "$tool not found"; continue; }
    top=$(first "$(CHECKEDPTR_SYMBOLIZER=$path run "$work/O0" sort)")
    [[ $top == "    #0 sortDescending(checkedptr::ptr<int>, int) at "*stack_probe.cpp:* ]] ||
        fail "CHECKEDPTR_SYMBOLIZER=$path: the stack starts with \"$top\""
done
out=$(CHECKEDPTR_SYMBOLIZER=/nonexistent/llvm-symbolizer run "$work/O0" sum)
grep -qx 'CHECKEDPTR_SYMBOLIZER=/nonexistent/llvm-symbolizer is not a program that can be run' <<<"$out" ||
    fail "a symbolizer that is not there is not refused:"$'\n'"$out"

# Symbolizers that fail: each run carries on with the offsets alone, says why
# once, and ends in its own time (the hang is cut at the library's 5 s).
tools=$work/tools
mkdir -p "$tools"
printf '#!/bin/sh\nexec sleep 60\n' >"$tools/hangs"
printf '#!/bin/sh\nexit 0\n' >"$tools/ends"
printf '#!/bin/sh\nwhile read -r line; do echo nonsense; echo; done\n' >"$tools/nonsense"
chmod +x "$tools"/*
detail='^    index 3, count 3, type int, at /[^ ]*\+0x[0-9a-f]+( /[^ ]*\+0x[0-9a-f]+)*$'
for how in missing hangs ends nonsense; do
    start=$SECONDS
    if [ $how = missing ]; then
        out=$(PATH=$tools/empty run "$work/O0" sum)
        why='no llvm-symbolizer, llvm-addr2line or addr2line on PATH'
    else
        out=$(CHECKEDPTR_SYMBOLIZER=$tools/$how run "$work/O0" sum)
        case $how in
            hangs) why="$tools/hangs gave no answer within 5 s" ;;
            ends) why="$tools/ends ended" ;;
            nonsense) why="$tools/nonsense answered what is not a stack" ;;
        esac
    fi
    took=$((SECONDS - start))
    want="  pointer dereference out of range
@
    no stack: $why; module+0xOFFSET only
60"
    got=$(sed -E "2s#$detail#@#" <<<"$out")
    if [ "$got" != "$want" ] || [ $took -gt 10 ]; then
        fail "symbolizer $how ($took s):"$'\n'"$out"
    else
        echo "ok: symbolizer $how: offsets only, in $took s"
    fi
done

# The program's own children: the same descriptors with the symbolizer running as without.
with=$(run "$work/O0" children | tail -n 1)
without=$(CHECKEDPTR_DETAIL_FRAMES=0 run "$work/O0" children | tail -n 1)
[ "$with" = "$without" ] || fail "a child of the program has descriptors $with, not $without"

# A static program (its modules found without the dynamic linker's help).
if "$cxx" -std=c++17 -O2 -g -static "$model" -I"$src/include" -I"$src/tests/stack" "$probe" -o "$work/static" \
    2>/dev/null; then
    top=$(first "$(run "$work/static" sort)")
    [[ $top == "    #0 sortDescending(checkedptr::ptr<int>, int) at "*stack_probe.cpp:*" ($work/static+0x"* ]] ||
        fail "static: the stack starts with \"$top\""
else
    echo "static: $cxx $model cannot link a static program here, left out"
fi

# Four threads at once, and a violation while the process exits.
build threads -O0 -g -DCHECKEDPTR_THREADS -pthread
out=$(run "$work/threads" threads)
[ "$(grep -c '^    #0 sum(checkedptr::ptr<int>, int) at ' <<<"$out")" -eq 4 ] || fail "threads:"$'\n'"$out"
top=$(first "$(run "$work/O2" exiting)")
[[ $top == "    #0 sum(checkedptr::ptr<int>, int)"*" at "*stack_probe.cpp:* ]] || fail "at exit: \"$top\""

[ $failed -eq 0 ] && echo "stack: every first frame and every failure as expected"
exit $failed
