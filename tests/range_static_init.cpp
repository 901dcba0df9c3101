// A global range of another file than range_test.cpp, whose initialiser there
// looks at it before its constructor runs.
#include "checkedptr/range.h"

extern checkedptr::checked_range<int> rangeOfALaterFile;
extern bool laterFileInitialised;

checkedptr::checked_range<int> rangeOfALaterFile;
namespace {
volatile bool yes = true;  // read at run time, so that the flag is set by an initialiser too
}  // namespace
bool laterFileInitialised = yes;
