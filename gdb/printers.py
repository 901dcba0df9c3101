# gdb support for checkedptr: pretty-printers for checkedptr::ptr<T>, sptr<T> and RCobj<T>,
# and, when gdb stops in checkedptr::violated or in the abort that follows a
# violation in abort mode, the selection of the frame that made the failing access.
# A frame filter leaves the library's and the standard library's frames out of
# `bt`, so that the user's own code comes first (`bt -no-filters` shows them all;
# `disable frame-filter global checkedptr` turns it off).
#
# gdb loads them by itself from a program built with the library's headers
# (checkedptr/printers.h holds this file), when the program lies under gdb's
# auto-load safe-path; or load them with:
#   source <prefix>/share/checkedptr/gdb/printers.py
#
# A pointer whose storage was released shows where, when the program recorded
# it (CHECKEDPTR_DETAIL=1): the first line of the user's own code in the stack
# of the dispose or reSize, named by llvm-symbolizer or addr2line.

import re
import shutil
import struct
import subprocess

import gdb
import gdb.printing

# Frames of the library itself: the accessors, the reporting helpers, the
# violation machinery. The first frame above them is the user's.
_LIBRARY_FRAME = re.compile(r"^checkedptr::")
_ENTRY_POINTS = ("checkedptr::violated", "checkedptr::fatal_end")
# The same, with the standard library's, for the frame filter.
_HIDDEN_FUNCTION = re.compile(r"^(checkedptr::|std::|__gnu_cxx::)")


def _element_type(pointer):
    return pointer["rptr"].type.target()


def _address(pointer):
    """A pointer's address as the library sees it: unsigned, address-wide."""
    return int(pointer) & ((1 << (8 * pointer.type.sizeof)) - 1)


def _element_index(position, first, size):
    """The index that report() prints: the byte distance as a signed,
    address-wide integer, divided with truncation toward zero. The second
    value tells whether the distance is a whole number of elements."""
    bits = 8 * position.type.sizeof
    offset = (_address(position) - _address(first)) % (1 << bits)
    if offset >= 1 << (bits - 1):
        offset -= 1 << bits
    index = abs(offset) // size
    return (index if offset >= 0 else -index), offset % size == 0


def _limit(name):
    """A print setting as a number, or None when it is unlimited."""
    value = gdb.parameter(name)
    if value is None or value < 0 or (value == 0 and name == "print elements"):
        return None
    return int(value)


# Pointers being printed, one inside the element of the other: a list, or a
# cycle, nests a printer per node. Each counts as one level of "print
# max-depth" and one of "print elements"; with both unlimited, _MOST_NESTED
# still ends a cycle.
_nesting = 0
_MOST_NESTED = 200


class _PositionPrinter:
    """ptr<T> and sptr<T>: the position within the block and the element there."""

    def __init__(self, value):
        self.value = value

    def to_string(self):
        name = str(self.value.type.strip_typedefs())
        try:
            top = self.value["top"]
            if _address(top) == 0:
                return name + " null"
            block = top.dereference()
            count = int(block["_max"])
            refs = int(block["refCnt"])
            size = _element_type(self.value).sizeof
            index, whole = _element_index(self.value["rptr"], block["array"], size)
            where = "{} index {} of {}, refCnt {}".format(name, index, count, refs)
            if count == 0:
                return where + ", unallocated" + _released(top, self.value["rptr"], True)
            if not whole or not 0 <= index < count:
                return where + ", out of range" + _released(top, self.value["rptr"], False)
            return where + " = " + self._element(block["array"][index])
        except gdb.error as e:  # a dangling pointer, say: its block is not readable
            return "{} <unreadable: {}>".format(name, e)

    @staticmethod
    def _element(element):
        global _nesting
        depth = _limit("print max-depth")
        elements = _limit("print elements")
        if depth is not None and _nesting >= depth:
            return "{...}"
        if _nesting >= min(elements or _MOST_NESTED, _MOST_NESTED):
            return "..."
        options = {} if depth is None else {"max_depth": depth - _nesting}
        _nesting += 1
        try:
            return element.format_string(**options)
        finally:
            _nesting -= 1


# The block table of checkedptr/wing/origins.h: its home slot, its fields and the
# number of releases kept per block must stay in step with block_table there.
_RELEASES_KEPT = 2
_RELEASED_BY = {1: "dispose", 2: "reSize"}


def _table_home(block, capacity):
    h = ((block >> 4) & 0xFFFFFFFF) * 2654435769 & 0xFFFFFFFF
    return (h ^ (h >> 16)) & (capacity - 1)


def _block_histories():
    """The library's table of block histories, in the namespace of the
    program's mode (gdb looks through no inline namespace)."""
    for mode in ("v1_plain", "v1_threads", "v1_fail_fast", "v1_threads_fail_fast", "v1_plain_once",
                 "v1_threads_once", "v1_fail_fast_once", "v1_threads_fail_fast_once"):
        try:
            return gdb.parse_and_eval("checkedptr::%s::detail::block_histories" % mode)
        except gdb.error:
            continue
    return gdb.parse_and_eval("checkedptr::detail::block_histories")


def _released(top, position, empty):
    """", released by dispose at FILE:LINE" for a position in storage that a
    recorded release let go (or, for a block without storage, its last
    release); empty when nothing was recorded or nothing names the line."""
    try:
        table = _block_histories()
        capacity = int(table["capacity"])
        if capacity == 0:
            return ""
        slots = table["slots"]
        block = _address(top)
        key = ~block & ((1 << (8 * top.type.sizeof)) - 1)  # the table keeps addresses inverted
        i = _table_home(block, capacity)
        while True:
            record = slots[i]
            stored = int(record["key"])
            if stored == 0:
                return ""
            if stored == key:
                break
            i = (i + 1) % capacity
        releases = int(record["releases"])
        if releases == 0 or _address(record["released"]) == 0:
            return ""
        at = _address(position)
        kept = [record["released"][(releases - 1 - k) % _RELEASES_KEPT] for k in range(min(releases, _RELEASES_KEPT))]
        found = [e for e in kept if int(e["from"]) <= at < int(e["to"])]
        if not found and empty:
            found = kept[:1]
        if not found:
            return ""
        release = found[0]
        stack = [_address(release["at"]["pc"][f]) - 1 for f in range(int(release["at"]["count"]))]
    except gdb.error:
        return ""
    place = _first_users_line(stack)
    what = _RELEASED_BY.get(int(release["by"]), "release")
    return ", released by {} at {}".format(what, place) if place else ", released by " + what


_symbolized = {}


def _first_users_line(stack):
    """The first source line of the user's code among the call sites, inlined
    calls expanded, or None; the main program's frames only."""
    program = gdb.current_progspace().filename
    bias = _load_bias(program)
    if program is None or bias is None:
        return None
    for site in stack:
        if gdb.solib_name(site) is not None:
            continue
        for place in _places(program, site - bias):
            if not _hidden_file(place.rsplit(":", 1)[0]):
                return place
    return None


def _load_bias(program):
    """How far the program was moved when loaded: its entry point now, less the
    one its ELF header gives."""
    try:
        with open(program, "rb") as f:
            header = f.read(32)
        wide = header[4] == 2
        entry = struct.unpack_from("<Q" if wide else "<I", header, 24)[0]
        match = re.search(r"Entry point: (0x[0-9a-f]+)", gdb.execute("info files", to_string=True))
        return int(match.group(1), 16) - entry if match else None
    except (OSError, IndexError, struct.error, gdb.error):
        return None


def _places(program, offset):
    """file:line of each inlined call at an offset of the program, innermost first."""
    key = (program, offset)
    if key not in _symbolized:
        places = []
        tool = shutil.which("llvm-symbolizer")
        command = ([tool, "--obj=" + program, "--inlines", "--output-style=GNU", "--no-demangle", hex(offset)]
                   if tool else ["addr2line", "-i", "-e", program, hex(offset)])
        try:
            out = subprocess.run(command, capture_output=True, text=True, timeout=10).stdout
            places = [line.split(" (discriminator")[0] for line in out.splitlines()
                      if ":" in line and not line.startswith("??")]
        except (OSError, subprocess.SubprocessError):
            pass
        _symbolized[key] = places
    return _symbolized[key]


class _BlockPrinter:
    """RCobj<T>: its counts, and its elements as an array."""

    def __init__(self, value):
        self.value = value

    def to_string(self):
        return "{} count {}, refCnt {}".format(
            self.value.type.strip_typedefs(), int(self.value["_max"]), int(self.value["refCnt"]))

    def children(self):
        array = self.value["array"]
        for i in range(max(int(self.value["_max"]), 0)):
            yield "[{}]".format(i), array[i]

    def display_hint(self):
        return "array"


def _lookup(value):
    type_ = value.type.strip_typedefs()
    if type_.code != gdb.TYPE_CODE_STRUCT or type_.tag is None:
        return None
    if re.match(r"^checkedptr::s?ptr<.*>$", type_.tag):
        return _PositionPrinter(value)
    if re.match(r"^checkedptr::RCobj<.*>$", type_.tag):
        return _BlockPrinter(value)
    return None


def _select_user_frame(event):
    """At a stop inside checkedptr::violated or fatal_end (a breakpoint there, or
    the abort that abort mode raises), select the frame that made the failing call."""
    if not isinstance(event, (gdb.BreakpointEvent, gdb.SignalEvent)):
        return
    frame = gdb.newest_frame()
    while frame is not None and frame.name() not in _ENTRY_POINTS:
        frame = frame.older()
    # Past the library's frames, and the standard library's that called them
    # (an access inside std::sort).
    while frame is not None and frame.name() is not None and not _users(frame):
        frame = frame.older()
    if frame is None:
        return
    frame.select()
    gdb.execute("frame")


# A standard library's own include directory, as the compilers install them:
# .../include/c++/VERSION/ (12, 12.2.0; v1 for libc++), not any folder named c++.
_STANDARD_LIBRARY_DIR = re.compile(r"/include/c\+\+/(v1|[0-9][0-9.]*)/")


def _hidden_file(path):
    """Whether a source file is one of the library's headers or a standard library header."""
    parts = path.replace("\\", "/").split("/")
    ours = len(parts) >= 2 and parts[-2] == "checkedptr" and parts[-1].endswith(".h")
    return ours or _STANDARD_LIBRARY_DIR.search(path) is not None


def _users(frame):
    """Whether a frame is the user's: neither the library's nor the standard library's.
    Judged by where its function is defined; gdb may put a caller's line on the
    library's code inlined there, which makes it no less the caller's."""
    name = frame.name()
    if name is not None and _HIDDEN_FUNCTION.match(name):
        return False
    symtab = None
    try:
        function = frame.function()
        symtab = function.symtab if function is not None else frame.find_sal().symtab
    except gdb.error:
        symtab = None
    return symtab is None or not _hidden_file(symtab.fullname())


class _UserFrames:
    """Leaves out of a backtrace the frames of the library and of the standard library."""

    def __init__(self):
        self.name = "checkedptr"
        self.priority = 100
        self.enabled = True
        gdb.frame_filters[self.name] = self

    def filter(self, frames):
        return (f for f in frames if _users(f.inferior_frame()))


_UserFrames()
gdb.printing.register_pretty_printer(gdb.current_objfile(), _lookup, replace=True)
# Loaded once per program that carries the printers, and maybe by `source` as
# well: one stop handler, the newest.
if getattr(gdb, "_checkedptr_stop", None) is not None:
    gdb.events.stop.disconnect(gdb._checkedptr_stop)
gdb._checkedptr_stop = _select_user_frame
gdb.events.stop.connect(_select_user_frame)
