// checkedptr: the report wing's definitions, all of them: the engine behind
// violated(), where the lines go, the symbolizer and its child process, the
// history of blocks, the records, the reports and the settings for CI. Included
// last by the front doors (ptr.h, range.h, gtest.h) where every file compiles
// the wing, and by the one file that defines it with CHECKEDPTR_DEFINE_ONCE.
#ifndef CHECKEDPTR_WING_ALL_H
#define CHECKEDPTR_WING_ALL_H

#include "checkedptr/wing/engine.h"   // violated, the handlers, the fatal errors' ending
#include "checkedptr/wing/origins.h"  // the history of blocks, history()
#include "checkedptr/wing/summary.h"  // the settings for CI: exit code, summary, suppressions, reports

#if defined(CHECKEDPTR_DEFINE_ONCE)
namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {
const char compiled_once_needs_one_file_with_CHECKEDPTR_DEFINE_ONCE = 0;
}  // namespace detail
}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr
#endif

#endif  // CHECKEDPTR_WING_ALL_H
