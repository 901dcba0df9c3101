#!/usr/bin/env bash
# The documents' quoted transcripts of the README's demo, made again: the demo
# built as the README says, its detail line given to addr2line (README.md), and
# gdb stopped in checkedptr::violated (docs/debugging.md), each compared line for
# line with its block. Addresses (0x...) are compared as 0x_; paths are this
# tree's include/ and the work folder for the documents' /opt/checkedptr/include
# and /tmp/demo; a line in a header is quoted as LINE, and the header line gdb
# prints after it is left out, so that no document changes when a header does.
# usage: readme_transcripts.sh <source-dir> <work-dir> <g++> <addr2line> <gdb>
set -uo pipefail
src=$1 work=$2 cxx=$3 addr2line=$4 gdb=$5
documents=("$src/README.md" "$src"/docs/*.md)
dir=$work/demo
mkdir -p "$dir"
failed=0

# The lines of the documents' block after <!-- marker -->, between its fences.
block() {
    awk -v m="<!-- $1 -->" '$0 == m { on = 1; next } on && /^```/ { if (open) exit; open = 1; next } open' \
        "${documents[@]}"
}
# Real paths to the documents', a header's line numbers to LINE; then (for
# comparing) every address to 0x_.
paths() {
    sed -e "s|$src/include|/opt/checkedptr/include|g" -e "s|$dir|/tmp/demo|g" |
        sed -E -e '/\.h:[0-9]+$/{n;/^[0-9]+\t/d}' | sed -E 's/\.h:[0-9]+$/.h:LINE/'
}
addresses() { sed -E 's/0x[0-9a-f]+/0x_/g'; }

block readme-demo >"$dir/demo.cpp"
if ! (cd "$dir" && "$cxx" -std=c++17 -g -O2 -I"$src/include" demo.cpp -o demo); then
    echo "FAILED: the README's demo (<!-- readme-demo -->) does not build"
    exit 1
fi

compare() {  # <marker> <what the recipe printed, paths normalised> [<filter of both>]
    local marker=$1 got=$2 filter=${3:-cat} want
    want=$(block "$marker" | $filter)
    got=$($filter <<<"$got")
    if [ -z "$want" ]; then
        echo "FAILED: no document has a block after <!-- $marker -->"
        failed=1
    elif [ "$(addresses <<<"$want")" != "$(addresses <<<"$got")" ]; then
        echo "FAILED: the transcript after <!-- $marker --> is stale."
        echo "Differences (the document first, addresses as 0x_):"
        diff <(addresses <<<"$want") <(addresses <<<"$got")
        echo "To regenerate: replace the lines between that block's fences with the lines below"
        echo "(the README's own demo, built and run by this test: ctest -R readme_transcripts --output-on-failure):"
        echo "$got"
        failed=1
    else
        echo "ok: <!-- $marker --> matches"
    fi
}

# The detail line and the stack beneath it, then addr2line -i on the offsets in
# the demo itself. The stack's frames in the C library depend on its build, so
# they are left out of the comparison, on both sides.
detail=$(cd "$dir" && CHECKEDPTR_DETAIL=1 ./demo)
offsets=()
for frame in $(sed -n 2p <<<"$detail" | sed 's/.*, at //'); do
    [ "${frame%+0x*}" = "$dir/demo" ] && offsets+=("${frame##*+}")
done
where=$("$addr2line" -i -e "$dir/demo" "${offsets[@]}")
no_libc() { grep -vE '^    #[0-9]+ .*/libc\.so[^ ]*\)$'; }
compare readme-transcript-detail "$(paths <<<"\$ CHECKEDPTR_DETAIL=1 ./demo
$detail")" no_libc
compare readme-transcript-addr2line "$(paths <<<"\$ addr2line -i -e $dir/demo ${offsets[*]}
$where")"

# gdb stopped in checkedptr::violated, with the printers: the stop, the frame
# they select, and a local of that frame.
out=$(cd "$dir" && "$gdb" -batch -nx -ex "source $src/gdb/printers.py" -ex 'break checkedptr::violated' -ex run \
    -ex 'print i' ./demo 2>&1)
stop=$(sed -n '/^Breakpoint 1, /,$p' <<<"$out" | grep -v '^\$1 = ')
value=$(grep '^\$1 = ' <<<"$out")
compare transcript-gdb "$(paths <<<"\$ gdb -q -ex 'source <prefix>/share/checkedptr/gdb/printers.py' ./demo
(gdb) break checkedptr::violated
(gdb) run
$stop
(gdb) print i
$value")"

exit $failed
