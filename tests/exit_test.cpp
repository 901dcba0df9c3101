// The library while the process exits: a failed access from the destructor of a
// static made before the dummies gets a live dummy, and exit mode ends the
// process at once when it is already exiting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support.h"

namespace {

using testing_support::ChildResult;
using testing_support::inChild;

ChildResult probe(const char* what) {
    return inChild([&] {
        unsetenv("CHECKEDPTR_ON_VIOLATION");
        execl(CHECKEDPTR_EXIT_PROBE, CHECKEDPTR_EXIT_PROBE, what, static_cast<char*>(nullptr));
        _exit(127);
    });
}

const std::string nullLine = "  dereferencing null pointer\n";

TEST(Exit, DummiesHandedOutAfterTheirDestructionAreLive) {
    const ChildResult r = probe("dummies");
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "in main: " + nullLine + "1" + nullLine + "1" + nullLine + "0\n" +  //
                         "by reference: " + nullLine + "live\n" +                        //
                         nullLine + "by value: live1\n" +                                //
                         nullLine + nullLine + "nested: " + nullLine + "7\n" +           //
                         "exit handler\n");
}

TEST(Exit, ExitModeWhileExitingEndsAtOnce) {
    const ChildResult r = probe("exit-mode");
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 1);
    // Flushed, and the exit handlers that were still to run did not.
    EXPECT_EQ(r.out, "main done\n" + nullLine);
}

}  // namespace
