#!/usr/bin/env bash
# The detail line's module+0xOFFSET addresses, given to addr2line, name the line
# of the probe's source that made the failing call.
# usage: [ADDR2LINE=tool] addr2line.sh <probe> <probe source>
set -u
probe=$1 source=$2
addr2line=${ADDR2LINE:-addr2line}
command -v "$addr2line" >/dev/null || { echo "$addr2line not found"; exit 1; }
module=$(readlink -f "$probe")
failed=0
for what in access reference selection; do
    case $what in
        access) marker='// the failing access$' ;;
        reference) marker='// the failing access through a reference$' ;;
        selection) marker='// the failing selection$' ;;
    esac
    line=$(grep -n -e "$marker" "$source" | cut -d: -f1)
    detail=$(CHECKEDPTR_DETAIL=1 "$probe" "$what" | sed -n 2p)
    offsets=()
    for frame in ${detail#*, at }; do
        [ "${frame%+0x*}" = "$module" ] && offsets+=("${frame##*+}")
    done
    if [ ${#offsets[@]} -eq 0 ]; then
        echo "FAILED: $what: no frame in $module on the detail line: $detail"
        failed=1
        continue
    fi
    # -i: an inlined accessor's address names the accessor, then the line it was inlined into.
    where=$("$addr2line" -i -e "$module" "${offsets[@]}")
    if grep -q "$(basename "$source"):$line\b" <<<"$where"; then
        echo "ok: $what: $detail -> $(basename "$source"):$line"
    else
        echo "FAILED: $what: $detail gave"$'\n'"$where"$'\n'"not $(basename "$source"):$line"
        failed=1
    fi
done
exit $failed
