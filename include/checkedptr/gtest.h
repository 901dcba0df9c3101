// checkedptr: GoogleTest integration. Included in a GoogleTest program (after
// or instead of gtest/gtest.h, with gtest_main or a main of the program's own),
// it makes every test during which a violation happened fail, with the report
// at the user's file and line, while the rest of the suite runs and its XML is
// written; the reports (JSON, SARIF) name the test.
//
// It installs a violation handler when the program starts: the one it replaces
// still writes the report, then the running test gets a failure. A handler the
// program installs later replaces this one. A test without violations costs
// nothing: the test's name is asked for only at a violation.
#ifndef CHECKEDPTR_GTEST_H
#define CHECKEDPTR_GTEST_H

#include <gtest/gtest.h>

#include <string>  // std::string
#include <vector>  // std::vector

#include "checkedptr/ptr.h"  // the library

namespace checkedptr::detail {

inline violation_handler gtest_reporter = nullptr;  // the handler that writes the report

inline void gtest_handler(const violation& v) {
    (gtest_reporter ? gtest_reporter : default_violation_handler)(v);
    if (::testing::UnitTest::GetInstance()->current_test_info() == nullptr) return;
    const std::vector<frame> frames = violation_stack(v);
    std::string text = std::string("checkedptr: ") + kind_name(v.kind) + ": " + message(v.kind) +
                       "    index " + std::to_string(v.index) + ", count " + std::to_string(v.count) +
                       ", type " + std::string(v.type) + "\n";
    for (std::size_t f = 0; f < frames.size() && f < 6; ++f) {
        const frame& x = frames[f];
        text += "    #" + std::to_string(f) + " " + (x.function.empty() ? std::string("??") : x.function);
        if (!x.file.empty()) text += " at " + x.file + ":" + std::to_string(x.line);
        text += " (" + x.module + "+" + hex(x.offset) + ")\n";
    }
    const bool located = !frames.empty() && !frames.front().file.empty();
    ADD_FAILURE_AT(located ? frames.front().file.c_str() : "unknown file", located ? frames.front().line : -1)
        << text;
}

// The running test's name, asked for only at a violation.
inline std::string gtest_running_test() {
    const ::testing::TestInfo* const test = ::testing::UnitTest::GetInstance()->current_test_info();
    return test ? std::string(test->test_suite_name()) + "." + test->name() : std::string();
}

inline const bool gtest_installed = [] {
    gtest_reporter = set_violation_handler(gtest_handler);
    set_running_test(gtest_running_test);
    return true;
}();

}  // namespace checkedptr::detail

#endif  // CHECKEDPTR_GTEST_H
