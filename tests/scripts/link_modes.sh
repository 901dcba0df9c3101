#!/usr/bin/env bash
# The two-file program of tests/link/, under one compiler: in each mode, with each
# linker given and with link-time optimisation (full and, for clang++, thin, and
# the whole-program flags the README advises), it must link and run as its mode
# says; with its two files in different modes it must fail to link, naming the
# modes. The modes with the report wing compiled once (CHECKEDPTR_COMPILED_ONCE)
# link the wing's one file beside the two, fail to link without it, naming what
# is missing, and fail beside their header-only counterpart.
# usage: link_modes.sh <source-dir> <compiler> <work-dir> <linker>...
set -u
src=$1 cxx=$2 work=$3
shift 3
linkers=("$@")
mkdir -p "$work"
flags=(-std=c++17 -O2 -pthread)
# The project's warnings when compiling; a link is left as users run it, so that
# the error checked below is the one they would see.
compile=("${flags[@]}" -Wall -Wextra -Wpedantic -Werror -I"$src/include")
modes=(plain threads fail_fast threads_fail_fast plain_once threads_once fail_fast_once threads_fail_fast_once)
defines() { # mode: its macros
    case ${1%_once} in
        plain) ;;
        threads) echo -DCHECKEDPTR_THREADS ;;
        fail_fast) echo -DCHECKEDPTR_FAIL_FAST ;;
        threads_fail_fast) echo -DCHECKEDPTR_THREADS -DCHECKEDPTR_FAIL_FAST ;;
    esac
    case $1 in *_once) echo -DCHECKEDPTR_COMPILED_ONCE ;; esac
}
wing() { # mode tag: the object of the wing's one file, for a mode that has one
    case $1 in *_once) echo "$work/wing-$1-$2.o" ;; esac
}
optimisations=("" "-flto")
if [[ $(basename "$cxx") == clang* ]]; then
    optimisations+=("-flto=thin" "-flto -fwhole-program-vtables -fvisibility=hidden")
fi
range='  pointer dereference out of range'
failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}
# One optimisation setting: its objects, then its links with each linker; the
# status says whether all went as expected.
one_setting() { # opt
    local opt=$1 tag
    tag=$(echo "${opt:-none}" | tr -c 'a-z0-9\n' '_')
    # Each file once per mode, and in the background: the links below pair them.
    for mode in "${modes[@]}"; do
        for file in main other; do
            # shellcheck disable=SC2046,SC2086 # the macros and flags are words
            "$cxx" "${compile[@]}" $opt $(defines $mode) -c "$src/tests/link/$file.cpp" \
                -o "$work/$file-$mode-$tag.o" &
        done
        case $mode in *_once)
            # shellcheck disable=SC2046,SC2086
            "$cxx" "${compile[@]}" $opt $(defines $mode) -c "$src/src/compiled_once.cpp" -o "$(wing $mode $tag)" &
            ;;
        esac
    done
    wait
    for linker in "${linkers[@]}"; do
        what="$cxx -fuse-ld=$linker ${opt:-(no LTO)}"
        for mode in "${modes[@]}"; do
            exe="$work/$mode-$tag-$linker"
            # shellcheck disable=SC2046,SC2086 # the flags and the wing's object are words
            if ! "$cxx" "${flags[@]}" $opt -fuse-ld="$linker" "$work/main-$mode-$tag.o" "$work/other-$mode-$tag.o" \
                $(wing $mode $tag) -o "$exe" >"$exe.log" 2>&1; then
                fail "$what, $mode: does not link:"
                cat "$exe.log"
                continue
            fi
            out=$("$exe")
            status=$?
            if [[ $mode == *fail_fast* ]]; then
                want=$(printf 'sum 6\n%s' "$range") wantStatus=1
            else
                want=$(printf 'sum 6\n%s\npast the end: 0' "$range") wantStatus=0
            fi
            [ "$out" == "$want" ] && [ $status == $wantStatus ] ||
                fail "$what, $mode: status $status (not $wantStatus), and it wrote:"$'\n'"$out"
        done
        # Without the wing's one file, a program of a mode that needs it.
        for mode in "${modes[@]}"; do
            case $mode in *_once) ;; *) continue ;; esac
            exe="$work/$mode-$tag-$linker-alone"
            # shellcheck disable=SC2086
            if "$cxx" "${flags[@]}" $opt -fuse-ld="$linker" "$work/main-$mode-$tag.o" "$work/other-$mode-$tag.o" \
                -o "$exe" >"$exe.log" 2>&1; then
                fail "$what, $mode: links without the wing's one file"
            elif ! grep -q compiled_once_needs_one_file_with_CHECKEDPTR_DEFINE_ONCE "$exe.log"; then
                fail "$what, $mode without the wing's one file fails to link for another reason:"
                cat "$exe.log"
            fi
        done
        # Each pair of modes, each way round (a mode that compiles the wing once
        # beside its header-only counterpart alone).
        for a in "${modes[@]}"; do
            for b in "${modes[@]}"; do
                [ "$a" == "$b" ] && continue
                case $a$b in *_once*) [ "${a%_once}" == "${b%_once}" ] || continue ;; esac
                exe="$work/$a-$b-$tag-$linker"
                # shellcheck disable=SC2046,SC2086 # the flags and the wing's objects are words
                if "$cxx" "${flags[@]}" $opt -fuse-ld="$linker" "$work/main-$a-$tag.o" "$work/other-$b-$tag.o" \
                    $(wing $a $tag) $(wing $b $tag) -o "$exe" >"$exe.log" 2>&1; then
                    fail "$what: main.cpp in mode $a and other.cpp in mode $b link"
                elif ! grep -q CHECKEDPTR_THREADS_FAIL_FAST_and_COMPILED_ONCE_must_match "$exe.log"; then
                    fail "$what: mode $a with mode $b fails to link for another reason:"
                    cat "$exe.log"
                fi
            done
        done
    done
    return $failed
}
# The settings side by side, each in a process of its own (its background
# compilations are its own to wait for), their reports in order.
for i in "${!optimisations[@]}"; do
    one_setting "${optimisations[$i]}" >"$work/setting-$i.log" 2>&1 &
    pids[i]=$!
done
for i in "${!optimisations[@]}"; do
    wait "${pids[$i]}" || failed=1
    cat "$work/setting-$i.log"
done
[ $failed == 0 ] && echo "link modes: ${#modes[@]} modes and their mixes, ${linkers[*]}, with ${#optimisations[@]} optimisation settings: as expected"
exit $failed
