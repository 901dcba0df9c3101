#!/usr/bin/env bash
# Every header of the library compiles on its own, and none reaches itself
# through its includes: a cycle would make a header's meaning depend on which
# of the cycle's headers a file includes first. No header of the core (detail/)
# reaches one of the report wing (wing/): the core knows the wing through
# detail/seam.h alone, so that a file built with CHECKEDPTR_COMPILED_ONCE
# compiles none of it. Given a document, its include graph (the text block after
# <!-- include-graph -->) is the one the headers make.
# usage: headers.sh <include-dir> <c++ compiler> [<document>]
set -uo pipefail
inc=$1 cxx=$2 doc=${3:-}
failed=0
# Every spelling of an include of the library's own headers: "..." or <...>, and
# any space around the #.
includes() {
    sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]checkedptr/\([a-z0-9_/]*\.h\)[">].*|\1|p' \
        "$inc/checkedptr/$1"
}
# The headers as their includes name them: ptr.h, detail/config.h, wing/engine.h.
headers() { for p in "$inc"/checkedptr/*.h "$inc"/checkedptr/*/*.h; do echo "${p#"$inc"/checkedptr/}"; done; }
for h in $(headers); do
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
    case "$h" in detail/*)
        wing=$(for d in $seen; do case "$d" in wing/*) echo "$d" ;; esac; done | tr '\n' ' ')
        if [ -n "$wing" ]; then
            echo "FAILED: checkedptr/$h, of the core, reaches the report wing: ${wing% }"
            failed=1
        fi
        ;;
    esac
done
# The include graph as CONTRIBUTING.md shows it: a line per header that includes
# another header of the library but detail/config.h (deepest first), the headers
# that include none but detail/config.h, and the longest chain of includes.
declare -A depth chain
longest() { # h: sets depth[h] and chain[h]
    local h=$1 d best=0 bestChain=""
    [ -n "${depth[$h]+x}" ] && return
    depth[$h]=0  # a cycle is reported above; this keeps the walk finite
    for d in $(includes "$h"); do
        longest "$d"
        if [ "${depth[$d]}" -ge "$best" ]; then best=${depth[$d]}; bestChain=${chain[$d]}; fi
    done
    depth[$h]=$((best + 1))
    chain[$h]="$h${bestChain:+ -> $bestChain}"
}
graph() {
    local h others leaves=""
    for h in $(headers); do longest "$h"; done
    for h in "${!depth[@]}"; do echo "${depth[$h]} $h"; done | sort -k1,1nr -k2,2 | while read -r _ h; do
        others=$(includes "$h" | grep -vx 'detail/config.h' | sort | tr '\n' ' ')
        if [ -n "$others" ]; then printf '%-20s -> %s\n' "$h" "${others% }"; fi
    done
    for h in $(headers); do
        [ -z "$(includes "$h" | grep -vx 'detail/config.h')" ] && leaves+=" $h"
    done
    echo "none but detail/config.h:$leaves"
    local top="" 
    for h in "${!depth[@]}"; do
        if [ -z "$top" ] || [ "${depth[$h]}" -gt "${depth[$top]}" ] ||
            { [ "${depth[$h]}" -eq "${depth[$top]}" ] && [[ $h < $top ]]; }; then top=$h; fi
    done
    echo "longest chain (${depth[$top]} headers): ${chain[$top]}"
}
if [ -n "$doc" ]; then
    made=$(graph)
    shown=$(sed -n '/^<!-- include-graph -->$/,/^```$/p' "$doc" | sed '1,2d;$d')
    if [ "$made" != "$shown" ]; then
        echo "FAILED: the include graph in $doc is not the headers' own; between the fences after <!-- include-graph --> put:"
        echo "$made"
        diff <(echo "$shown") <(echo "$made")
        failed=1
    fi
fi
[ "$failed" = 0 ] && echo "ok: every header compiles alone, no include cycle, the core reaches no header of the report wing${doc:+, and ${doc##*/} shows the include graph}"
exit "$failed"
