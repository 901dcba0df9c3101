#!/usr/bin/env bash
# The symbolizer child and the library's descriptors stay out of a correct
# program's way, for one compiler and data model: started with standard input
# or output closed, the program's reads and its own files are its own; the
# program may take over every descriptor number, and reap the symbolizer and
# give its pid to a worker; a setuid program runs no program and opens no file
# that its caller names, and its symbolizer runs as the caller; a library
# replaced on disk, a deleted program, a path with '"' or a newline, a project
# under a folder named c++, and a violation in a signal handler.
# usage: child.sh <source-dir> <work-dir> <compiler> -m64|-m32
set -uo pipefail
src=$1 work=$2 cxx=$3 model=$4
mkdir -p "$work"
failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}
timeout=$(command -v timeout) env=$(command -v env)
run() { "$timeout" 20 "$env" CHECKEDPTR_DETAIL=1 "$@" 2>&1; }
build() {  # <output> <source> <flags>...
    local out=$1 source=$2
    shift 2
    "$cxx" -std=c++17 -O0 -g -pthread "$model" -I"$src/include" "$@" "$source" -o "$out" -ldl ||
        fail "$out does not build"
}
probe=$work/child_probe
build "$probe" "$src/tests/stack/child_probe.cpp"
line=$(grep -n -F '// the failing access in sum' "$src/tests/stack/child_probe.cpp" | cut -d: -f1)
frame="    #0 sum(checkedptr::ptr<int>, int) at [^ ]*child_probe.cpp:$line "

# Standard input closed: reading it fails at once, as without the library.
out=$(run "$probe" closed-stdin 0<&-)
grep -q "^$frame" <<<"$out" && grep -qx 'stdin: -1 EBADF' <<<"$out" || fail "closed stdin:"$'\n'"$out"

# Standard output closed, the log in a file; then the program takes over every
# number the library could hold: its file gets its own lines alone, all its
# descriptors stay open, and the log gets both diagnostics with their stacks.
rm -f "$work/mine" "$work/cp.log"
"$timeout" 20 "$env" CHECKEDPTR_DETAIL=1 CHECKEDPTR_LOG="$work/cp.log" "$probe" take-over "$work/mine" >&- 2>/dev/null
mine=$(cat "$work/mine" 2>/dev/null)
want="program line 1
program line 2
descriptors of the program's still open: 14 of 14"
[ "$mine" = "$want" ] || fail "the program's own file holds:"$'\n'"$mine"
[ "$(grep -c "^$frame" "$work/cp.log")" -eq 2 ] || fail "the log holds:"$'\n'"$(cat "$work/cp.log")"

# The program reaps the dead symbolizer, and a worker gets its pid (root only).
if [ "$(id -u)" -eq 0 ]; then
    out=$(run "$probe" reaped)
    grep -qx 'worker: exited 7' <<<"$out" || fail "the worker that got the symbolizer's pid:"$'\n'"$out"
else
    echo "reaped: not run: giving a worker a chosen pid needs root"
fi

# Setuid: run as nobody, the caller's symbolizer, PATH and log are not used, and
# the child runs as nobody; the stack comes from the system's own symbolizer.
if [ "$(id -u)" -eq 0 ] && nobody=$(id -u nobody 2>/dev/null) && command -v setpriv >/dev/null; then
    suid=$(mktemp -d /tmp/checkedptr-setuid.XXXXXX)
    chmod 755 "$suid"
    mkdir -m 755 "$suid/tools" "$suid/private"
    cp "$probe" "$suid/probe"
    chmod 4755 "$suid/probe"
    for name in evil llvm-symbolizer llvm-addr2line addr2line; do
        printf '#!/bin/sh\ntouch %s/ran-%s\nexec /usr/bin/llvm-symbolizer "$@"\n' "$suid" $name >"$suid/tools/$name"
        chmod 755 "$suid/tools/$name"
    done
    chmod 1777 "$suid"  # so that a tool run as nobody could leave its mark
    out=$(cd "$suid" && setpriv --reuid="$nobody" --regid="$(id -g nobody)" --clear-groups \
        "$timeout" 20 "$env" CHECKEDPTR_DETAIL=1 CHECKEDPTR_SYMBOLIZER="$suid/tools/evil" \
        PATH="$suid/tools:$PATH" CHECKEDPTR_LOG="$suid/private/root.log" "$suid/probe" privileged 2>&1)
    ran=$(ls "$suid" | grep '^ran-')
    [ -z "$ran" ] || fail "setuid: the caller's programs ran: $ran"
    [ ! -e "$suid/private/root.log" ] || fail "setuid: the caller's log file was made"
    grep -q "^    #0 sum(checkedptr::ptr<int>, int) at " <<<"$out" || fail "setuid: no stack:"$'\n'"$out"
    ids=$(grep '^child ' <<<"$out")
    want="child Uid:	$nobody	$nobody	$nobody	$nobody Gid:	$(id -g nobody)	$(id -g nobody)	$(id -g nobody)	$(id -g nobody)"
    [ "$ids" = "$want" ] || fail "setuid: the symbolizer runs as:"$'\n'"$ids"$'\n'"not:"$'\n'"$want"
    [ $failed -eq 0 ] && echo "ok: setuid: $ids"
    rm -rf "$suid"
else
    echo "setuid: not run: needs root, a user nobody and setpriv"
fi

# A violation in a signal handler while the program's own is being named: it
# says it has no stack, at once, and the program's own gets its stack.
tools=$work/tools
mkdir -p "$tools"
symbolizer=$(command -v llvm-symbolizer)
printf '#!/bin/sh\nsleep 1\nexec %s "$@"\n' "$symbolizer" >"$tools/slow"
chmod +x "$tools/slow"
start=$SECONDS
out=$(CHECKEDPTR_SYMBOLIZER=$tools/slow run "$probe" signal)
took=$((SECONDS - start))
grep -qx '    no stack: this violation came while the stack of another was being named; module+0xOFFSET only' \
    <<<"$out" && grep -q "^$frame" <<<"$out" && [ $took -lt 4 ] || fail "signal handler ($took s):"$'\n'"$out"

# A deleted program, and programs whose paths hold '"' or a newline: their stacks.
for dir in deleted 'a"quote' $'a\nnewline'; do
    mkdir -p "$work/$dir"
    cp "$probe" "$work/$dir/child_probe"
    what=sum
    [ "$dir" = deleted ] && what=deleted
    start=$SECONDS
    out=$(run "$work/$dir/child_probe" $what)
    took=$((SECONDS - start))
    grep -q "^$frame" <<<"$out" && [ $took -lt 4 ] || fail "program in \"$dir\" ($took s):"$'\n'"$out"
done

# A library replaced on disk while loaded: its frame names the line that runs,
# or says that its file is not the one loaded; never the new file's line.
lib=$src/tests/stack/replaced_lib.cpp
"$cxx" -std=c++17 -O0 -g "$model" -shared -fPIC -I"$src/include" "$lib" -o "$work/libreplaced.so" &&
    "$cxx" -std=c++17 -O0 -g "$model" -shared -fPIC -I"$src/include" -DMOVED "$lib" -o "$work/libreplaced.new" ||
    fail "the replaced library does not build"
libline=$(grep -n -F '// the failing access in lib_fail' "$lib" | cut -d: -f1)
out=$(run "$probe" replaced "$work/libreplaced.so" "$work/libreplaced.new")
top=$(grep -m1 '^    #0 ' <<<"$out")
if [[ $top == "    #0 lib_fail at "*"replaced_lib.cpp:$libline "* ]]; then
    echo "ok: replaced library: $top"
elif grep -qx "    no names for $work/libreplaced.so: the file there is not the one loaded (replaced or deleted since)" \
    <<<"$out"; then
    echo "ok: replaced library: said so"
else
    fail "replaced library:"$'\n'"$out"
fi

# No frame of the user's at all (std::sort run by std::thread): the stack still
# starts where the access failed, never in the C or C++ runtime's frames.
out=$(run "$probe" std-thread)
top=$(grep -m1 '^    #0 ' <<<"$out")
[[ $top == "    #0 "*" at "*"/checkedptr/"*".h:"* ]] || fail "std::sort in a thread: the stack starts with \"$top\""

# A project under a folder named c++ keeps its frames.
mkdir -p "$work/src/c++/app"
cp "$src/tests/stack/child_probe.cpp" "$work/src/c++/app/"
build "$work/src/c++/app/probe" "$work/src/c++/app/child_probe.cpp"
out=$(run "$work/src/c++/app/probe" sum)
grep -q "^    #0 sum(checkedptr::ptr<int>, int) at $work/src/c++/app/child_probe.cpp:$line " <<<"$out" ||
    fail "a project under src/c++/app:"$'\n'"$out"

[ $failed -eq 0 ] && echo "child: the program's descriptors, children and privileges as without the library"
exit $failed
