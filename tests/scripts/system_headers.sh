#!/usr/bin/env bash
# What a user's file receives from the library's system-facing code: a file that
# includes only checkedptr/ptr.h (or checkedptr/range.h) preprocesses without
# the system headers the library makes its calls without, and without their
# macros; valgrind's client header comes only with CHECKEDPTR_VALGRIND. Then a
# file that includes those headers before and after the library's compiles,
# and its run finds the library's numbers, layouts, module names and
# descriptor identities to be the system's (tests/compile/system_headers.cpp),
# for a position-independent, a position-dependent and a static program.
# usage: system_headers.sh <source-dir> <c++ compiler>...
set -uo pipefail
src=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }
headers='(^|/)(elf|link|spawn|sys/socket|poll|dirent|sys/wait|sys/stat|fcntl|execinfo|sys/auxv|sys/syscall|valgrind/memcheck)\.h$'
macros='^#define (EI_NIDENT|ELFMAG|PT_LOAD|DT_NEEDED|AF_UNIX|SOCK_STREAM|MSG_NOSIGNAL|O_CREAT|O_CLOEXEC|F_DUPFD_CLOEXEC|POLLIN|AT_SECURE|AT_FDCWD|SYS_openat|S_IFREG|S_ISREG|POSIX_SPAWN_RESETIDS|VALGRIND_MAKE_MEM_NOACCESS|RTLD_DL_LINKMAP)[ (]'
for cxx in "$@"; do
    for model in -m64 -m32; do
        if ! echo 'int main() {}' | "$cxx" $model -x c++ - -o "$work/probe" 2>/dev/null; then
            echo "$cxx $model: cannot link here, left out"
            continue
        fi
        for front in ptr.h range.h; do
            for mode in "" -DCHECKEDPTR_THREADS -DCHECKEDPTR_FAIL_FAST; do
                what="$cxx $model $mode checkedptr/$front"
                echo "#include <checkedptr/$front>" > "$work/front.cpp"
                "$cxx" -std=c++17 $model $mode -I"$src/include" -M "$work/front.cpp" > "$work/deps" ||
                    fail "$what does not preprocess"
                got=$(tr ' \\' '\n\n' < "$work/deps" | grep -E "$headers" | sort -u | tr '\n' ' ')
                [ -z "$got" ] || fail "$what brings in $got"
                "$cxx" -std=c++17 $model $mode -I"$src/include" -E -dM "$work/front.cpp" > "$work/macros"
                got=$(grep -E "$macros" "$work/macros" | cut -d' ' -f2 | tr '\n' ' ')
                [ -z "$got" ] || fail "$what defines $got"
            done
        done
        # Valgrind's client requests where asked for, and only there.
        if echo '#include <valgrind/memcheck.h>' | "$cxx" $model -x c++ -fsyntax-only - 2>/dev/null; then
            "$cxx" -std=c++17 $model -DCHECKEDPTR_VALGRIND -I"$src/include" -E -dM "$work/front.cpp" > "$work/macros"
            grep -q '^#define VALGRIND_MAKE_MEM_NOACCESS' "$work/macros" ||
                fail "$cxx $model: CHECKEDPTR_VALGRIND does not bring valgrind's client requests"
        fi
        for order in "" -DSYSTEM_FIRST; do
            for link in -pie -no-pie -static -static-pie; do
                what="$cxx $model $order $link system_headers.cpp"
                pic=$([ "$link" = -pie ] || [ "$link" = -static-pie ] && echo -fPIE || echo -fno-PIE)
                if ! "$cxx" -std=c++17 $model $order $pic $link -Wall -Wextra -Wpedantic -Werror -I"$src/include" \
                     "$src/tests/compile/system_headers.cpp" -o "$work/system" 2> "$work/errors"; then
                    if [[ $link == -static* ]] && ! grep -q 'error:' "$work/errors"; then
                        echo "$what: cannot link a static program here, left out"
                        continue
                    fi
                    cat "$work/errors"
                    fail "$what does not compile"
                    continue
                fi
                out=$("$work/system") || fail "$what: $out"
                echo "$what: $out"
            done
        done
        # And with the large-file and 64-bit time interfaces, which rename calls on 32-bit targets.
        what="$cxx $model -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 system_headers.cpp"
        if "$cxx" -std=c++17 $model -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64 -Wall -Wextra -Wpedantic -Werror \
            -I"$src/include" "$src/tests/compile/system_headers.cpp" -o "$work/system"; then
            out=$("$work/system") || fail "$what: $out"
        else
            fail "$what does not compile"
        fi
    done
done
[ "$failed" = 0 ] && echo "system headers: none reaches a user's file"
exit "$failed"
