// The library while the process exits: a failed access from the destructor of a
// static made before the dummies gets a live dummy, and exit mode ends the
// process at once when it is already exiting. In the threads mode, ending the
// process leaves the library's lock free for the exit-time code of the program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>

#include "support.h"

namespace {

using testing_support::ChildResult;
using testing_support::inChild;

// A probe that hangs is ended by SIGALRM, so that a hang fails the test.
constexpr unsigned kProbeSeconds = 10;

ChildResult probe(const char* program, const char* what, const char* variable = nullptr,
                  const char* value = nullptr) {
    return inChild([&] {
        unsetenv("CHECKEDPTR_ON_VIOLATION");
        unsetenv("CHECKEDPTR_MAX_VIOLATIONS");
        unsetenv("CHECKEDPTR_DETAIL");
        if (variable) testing_support::setEnvironment(variable, value);
        alarm(kProbeSeconds);
        execl(program, program, what, static_cast<char*>(nullptr));
        _exit(127);
    });
}

ChildResult probe(const char* what) { return probe(CHECKEDPTR_EXIT_PROBE, what); }

std::string ended(const ChildResult& r) {
    return r.signal == SIGALRM ? "hung, ended by SIGALRM" : "signal " + std::to_string(r.signal);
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

const std::string rangeLine = "  pointer dereference out of range\n";

// Once the library has ended the process, an ending inside that exit comes at
// once: from a main-thread thread_local made after start-up (destroyed before
// anything marks the exit), and, in the threads mode, when a worker ended it.
TEST(Exit, AViolationInsideTheLibrarysOwnExitEndsAtOnce) {
    struct Case {
        const char* program;
        const char* what;
        std::string out;
    };
    const std::string local = rangeLine + "~Local: failing an access\n" + nullLine;
    const Case cases[] = {
        {CHECKEDPTR_EXIT_PROBE, "tls-exit", local},
        {CHECKEDPTR_EXIT_PROBE_THREADS, "tls-exit", local},
        {CHECKEDPTR_EXIT_PROBE_THREADS, "worker-exit", rangeLine + nullLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.what);
        const ChildResult r = probe(c.program, c.what);
        EXPECT_TRUE(r.exited) << ended(r);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
    }
}

// Exit mode, the limit, a refused setting and a violation inside the handler end
// the process from inside violated(); a static's destructor then joins a worker
// that waits for the library's lock. The process must end with status 1, its
// static destructors and exit handlers run, and not hang.
TEST(Exit, ThreadsModeEndingLeavesTheLockToExitTimeCode) {
    struct Case {
        const char* what;
        const char* variable;
        const char* value;
        std::string lines;  // before the pool's destructor
        int violations;
        bool failFastToo;  // a fail-fast build ends the same way
    };
    const Case cases[] = {
        {"pool", "CHECKEDPTR_ON_VIOLATION", "exit", rangeLine, 1, true},
        {"pool", "CHECKEDPTR_MAX_VIOLATIONS", "1",
         rangeLine + "CHECKEDPTR_MAX_VIOLATIONS=1 reached: ending the process\n", 1, false},
        // Settings the program gives itself once started: refused at their first use.
        {"pool", "EXIT_PROBE_LATER", "CHECKEDPTR_ON_VIOLATION=later",
         rangeLine + "CHECKEDPTR_ON_VIOLATION=later is not one of: continue, exit, abort\n", 1, true},
        {"pool", "EXIT_PROBE_LATER", "CHECKEDPTR_MAX_VIOLATIONS=x",
         rangeLine + "CHECKEDPTR_MAX_VIOLATIONS=x is not a positive integer\n", 1, true},
        {"pool", "EXIT_PROBE_LATER", "CHECKEDPTR_DETAIL=2",
         rangeLine + "CHECKEDPTR_DETAIL=2 is not one of: 0, 1\n", 1, true},
        {"pool-handler", "CHECKEDPTR_ON_VIOLATION", "exit", rangeLine + nullLine, 2, true},
    };
    for (const Case& c : cases) {
        for (const char* program : {CHECKEDPTR_EXIT_PROBE_THREADS, CHECKEDPTR_EXIT_PROBE_THREADS_FAIL_FAST}) {
            if (program == std::string(CHECKEDPTR_EXIT_PROBE_THREADS_FAIL_FAST) && !c.failFastToo) continue;
            SCOPED_TRACE(std::string(program) + " " + c.what + " " + c.variable + "=" + c.value);
            const ChildResult r = probe(program, c.what, c.variable, c.value);
            EXPECT_TRUE(r.exited) << ended(r) << "; it wrote: " << r.out;
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, c.lines + "~Pool joins\njoined: " + std::to_string(c.violations) +
                                 " violations\nexit handler\n");
        }
    }
}

// In the threads mode, once the library has begun to end the process, the
// other threads' violations neither end it again (cutting the exit-time code
// short) nor are handled: one diagnostic line in exit mode and in a fail-fast
// build, N and one limit line with CHECKEDPTR_MAX_VIOLATIONS=N. Eight threads
// fail 200 accesses each at once; the race shows within a few runs.
TEST(Exit, ThreadsModeEndsOnceWhateverTheOtherThreadsFail) {
    struct Case {
        const char* program;
        const char* what;
        const char* variable;
        const char* value;
        std::string lines;  // before the log's destructor
    };
    std::string fifty;
    for (int i = 0; i < 50; ++i) fifty += rangeLine;
    const std::string selectLine = "selecting with invalid pointer in operator->()\n";
    const Case cases[] = {
        {CHECKEDPTR_EXIT_PROBE_THREADS, "race", "CHECKEDPTR_ON_VIOLATION", "exit", rangeLine},
        {CHECKEDPTR_EXIT_PROBE_THREADS, "race", "CHECKEDPTR_MAX_VIOLATIONS", "50",
         fifty + "CHECKEDPTR_MAX_VIOLATIONS=50 reached: ending the process\n"},
        {CHECKEDPTR_EXIT_PROBE_THREADS, "race", "CHECKEDPTR_MAX_VIOLATIONS", "1",
         rangeLine + "CHECKEDPTR_MAX_VIOLATIONS=1 reached: ending the process\n"},
        {CHECKEDPTR_EXIT_PROBE_THREADS, "race-select", "CHECKEDPTR_ON_VIOLATION", "continue", selectLine},
        {CHECKEDPTR_EXIT_PROBE_THREADS_FAIL_FAST, "race", "CHECKEDPTR_DETAIL", "0", rangeLine},
    };
    constexpr int kRuns = 8;
    for (const Case& c : cases) {
        for (int run = 0; run < kRuns; ++run) {
            SCOPED_TRACE(std::string(c.program) + " " + c.what + " " + c.variable + "=" + c.value + ", run " +
                         std::to_string(run));
            const ChildResult r = probe(c.program, c.what, c.variable, c.value);
            EXPECT_TRUE(r.exited) << ended(r) << "; it wrote: " << r.out;
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, c.lines + "~Log flushes\nlog flushed\nexit handler\n");
            if (HasFailure()) return;  // one run's transcript says it
        }
    }
}

// A worker that fails an access after the ending began, in continue mode, is
// not handled and goes on: exit-time code that joins it runs to its end.
TEST(Exit, ThreadsModeWorkerThatFailsDuringTheEndingCanBeJoined) {
    const ChildResult r = probe(CHECKEDPTR_EXIT_PROBE_THREADS, "join-late", "CHECKEDPTR_MAX_VIOLATIONS", "1");
    EXPECT_TRUE(r.exited) << ended(r) << "; it wrote: " << r.out;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, rangeLine + "CHECKEDPTR_MAX_VIOLATIONS=1 reached: ending the process\n" +
                         "worker done\njoined\nexit handler\n");
}

}  // namespace
