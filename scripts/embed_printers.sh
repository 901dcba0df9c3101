#!/usr/bin/env bash
# Writes include/checkedptr/printers.h from gdb/printers.py: the printers as an
# inline script of the .debug_gdb_scripts section, so that gdb loads them from
# every program that includes the library. The printers_embedded test checks
# that the header is what this writes.
# usage: embed_printers.sh <printers.py> [<output>]; to standard output without one
set -euo pipefail
in=$1
write() {
    cat <<'HEAD'
// checkedptr: the gdb printers (gdb/printers.py), carried in every program that
// includes the library, so that gdb loads them by itself: an inline script in
// the .debug_gdb_scripts section, which the linker merges into one copy and
// strip removes with the debug information. gdb runs it only from a program
// under its auto-load safe-path (docs/debugging.md). Written by
// scripts/embed_printers.sh from gdb/printers.py: change that, then run this.
#ifndef CHECKEDPTR_PRINTERS_H
#define CHECKEDPTR_PRINTERS_H

#include "checkedptr/detail/config.h"  // CHECKEDPTR_GDB_SCRIPT

#if CHECKEDPTR_GDB_SCRIPT
// clang-format off
__asm__(R"printers(.pushsection ".debug_gdb_scripts", "MS",%progbits,1
.byte 4
.ascii "checkedptr/printers.py\n"
HEAD
    # The assembler's string escapes: a backslash and a double quote.
    sed -e 's/\\/\\\\/g' -e 's/"/\\"/g' -e 's/^/.ascii "/' -e 's/$/\\n"/' "$in"
    cat <<'TAIL'
.byte 0
.popsection
)printers");
// clang-format on
#endif

#endif  // CHECKEDPTR_PRINTERS_H
TAIL
}
if [ $# -ge 2 ]; then write >"$2"; else write; fi
