// The porting table's C rows one element too far, run as programs with their
// output on a pipe: the diagnostic is there, the C call completed on the
// stand-in, and the program ended normally (under the sanitizers too: the
// probe is built with them, and any report of theirs ends it otherwise).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support.h"

namespace {

testing_support::ChildResult probe(const char* what) {
    return testing_support::inChild([what] {
        unsetenv("CHECKEDPTR_ON_VIOLATION");
        unsetenv("CHECKEDPTR_MAX_VIOLATIONS");
        unsetenv("CHECKEDPTR_DETAIL");
        alarm(20);
        execl(CHECKEDPTR_PORTING_PROBE, CHECKEDPTR_PORTING_PROBE, what, static_cast<char*>(nullptr));
        _exit(127);
    });
}

const std::string rangeLine = "  pointer dereference out of range\n";

TEST(Porting, CRowsOneElementTooFarCompleteAndReport) {
    struct Case {
        const char* what;
        std::string out;
    };
    const Case cases[] = {
        {"memcpy", rangeLine + rangeLine + "0\nend\n"},
        {"memset", rangeLine + "0\nend\n"},
        {"strcpy", rangeLine + "[]\nend\n"},
        {"snprintf", rangeLine + "[]\nend\n"},
        {"span", rangeLine + "0\nend\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testing_support::ChildResult r = probe(c.what);
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, c.out);
    }
}

// The diagnostic is out before the program goes on: an ending that flushes
// nothing keeps it.
TEST(Porting, TheDiagnosticSurvivesAnEndingThatFlushesNothing) {
    const testing_support::ChildResult r = probe("exit-after");
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "before\n" + rangeLine);
}

}  // namespace
