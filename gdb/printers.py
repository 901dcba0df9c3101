# gdb support for checkedptr: pretty-printers for ptr<T>, sptr<T> and RCobj<T>,
# and, when gdb stops in checkedptr::violated or in the abort that follows a
# violation in abort mode, the selection of the frame that made the failing access.
#
# Load with:  source <prefix>/share/checkedptr/gdb/printers.py

import re

import gdb
import gdb.printing

# Frames of the library itself: the accessors, the reporting helpers, the
# violation machinery. The first frame above them is the user's.
_LIBRARY_FRAME = re.compile(r"^(checkedptr::|s?ptr<.*>::|RCobj<.*>::)")
_ENTRY_POINTS = ("checkedptr::violated", "checkedptr::fatal_end")


def _element_type(pointer):
    return pointer["rptr"].type.target()


class _PositionPrinter:
    """ptr<T> and sptr<T>: the position within the block and the element there."""

    def __init__(self, value):
        self.value = value

    def to_string(self):
        name = str(self.value.type.strip_typedefs())
        top = self.value["top"]
        if int(top) == 0:
            return name + " null"
        block = top.dereference()
        count = int(block["_max"])
        refs = int(block["refCnt"])
        size = _element_type(self.value).sizeof
        # Positions are integers to the library, so they are read as integers here.
        offset = int(self.value["rptr"].cast(gdb.lookup_type("long"))) - int(
            block["array"].cast(gdb.lookup_type("long")))
        index = offset // size
        where = "{} index {} of {}, refCnt {}".format(name, index, count, refs)
        if count == 0:
            return where + ", unallocated"
        if offset % size != 0 or not 0 <= index < count:
            return where + ", out of range"
        element = block["array"][index]
        return where + " = " + element.format_string()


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
    if re.match(r"^s?ptr<.*>$", type_.tag):
        return _PositionPrinter(value)
    if re.match(r"^RCobj<.*>$", type_.tag):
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
    while frame is not None and frame.name() is not None and _LIBRARY_FRAME.match(frame.name()):
        frame = frame.older()
    if frame is None:
        return
    frame.select()
    gdb.execute("frame")


gdb.printing.register_pretty_printer(gdb.current_objfile(), _lookup, replace=True)
gdb.events.stop.connect(_select_user_frame)
