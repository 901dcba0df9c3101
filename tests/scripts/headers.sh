#!/usr/bin/env bash
# Every header of the library compiles on its own, and none reaches itself
# through its includes: a cycle would make a header's meaning depend on which
# of the cycle's headers a file includes first.
# usage: headers.sh <include-dir> <c++ compiler>
set -uo pipefail
inc=$1 cxx=$2
failed=0
includes() { sed -n 's|^#include "checkedptr/\([a-z0-9_]*\.h\)".*|\1|p' "$inc/checkedptr/$1"; }
for path in "$inc"/checkedptr/*.h; do
    h=${path##*/}
    if ! echo "#include \"checkedptr/$h\"" | "$cxx" -std=c++17 -Wall -Wextra -Wpedantic -Werror -I"$inc" \
        -x c++ -fsyntax-only -; then
        echo "FAILED: checkedptr/$h does not compile on its own"
        failed=1
    fi
    # The headers reachable from h's own includes, breadth first.
    seen=" " todo=$(includes "$h")
    while [ -n "$todo" ]; do
        next=""
        for d in $todo; do
            case "$seen" in *" $d "*) continue ;; esac
            seen+="$d "
            next+=" $(includes "$d")"
        done
        todo=$next
    done
    case "$seen" in *" $h "*)
        echo "FAILED: checkedptr/$h includes itself through:$(includes "$h" | tr '\n' ' ')"
        failed=1
        ;;
    esac
done
[ "$failed" = 0 ] && echo "ok: every header compiles alone, and no include cycle"
exit "$failed"
