// When violations end the process: the fail-fast build, which ends it at every
// violation, and the limit that ends a build that goes on. Both are seen from
// outside, through the probe program, built both ways.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "support.h"

using testing_support::ChildResult;
using testing_support::inChild;

namespace {

struct Run {
    const char* program;        // the probe, built one way or the other
    const char* onViolation;    // CHECKEDPTR_ON_VIOLATION, or null for unset
    const char* maxViolations;  // CHECKEDPTR_MAX_VIOLATIONS, or null for unset
    const char* what;           // the probe's argument
};

const char* const failFast = CHECKEDPTR_FAIL_FAST_PROBE;
const char* const goesOn = CHECKEDPTR_PROBE;

ChildResult probe(const Run& run) {
    return inChild([&] {
        testing_support::setEnvironment("CHECKEDPTR_ON_VIOLATION", run.onViolation);
        testing_support::setEnvironment("CHECKEDPTR_MAX_VIOLATIONS", run.maxViolations);
        testing_support::setEnvironment("CHECKEDPTR_DETAIL", nullptr);
        execl(run.program, run.program, run.what, static_cast<char*>(nullptr));
        _exit(127);
    });
}

struct Case {
    Run run;
    std::string out;
    int status;  // exit status, or -1 for a signal
    int signal;
};

void check(const Case& c) {
    SCOPED_TRACE(std::string(c.run.program == failFast ? "fail-fast " : "") +
                 (c.run.onViolation ? c.run.onViolation : "(unset)") + " " +
                 (c.run.maxViolations ? c.run.maxViolations : "(no limit)") + " " + c.run.what);
    const ChildResult r = probe(c.run);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.signal, c.signal);
}

const std::string rangeLine = "  pointer dereference out of range\n";
const std::string selectLine = "selecting with invalid pointer in operator->()\n";
const std::string dangleLine = "RCobj going out of scope with dangling pointers\n";
const std::string refusedByEnvironment =
    "CHECKEDPTR_ON_VIOLATION=continue is refused: this program was built with CHECKEDPTR_FAIL_FAST, so every "
    "violation ends it\n";
const std::string refusedInCode =
    "set_violation_action(continue_) is refused: this program was built with CHECKEDPTR_FAIL_FAST, so every "
    "violation ends it\n";

std::string limitLine(const std::string& n) {
    return "CHECKEDPTR_MAX_VIOLATIONS=" + n + " reached: ending the process\n";
}

std::string times(int n, const std::string& line) {
    std::string s;
    for (int k = 0; k < n; ++k) s += line;
    return s;
}

// The probe prints what a failed access yielded and then "carried on"; here
// nothing after the failed access runs.
TEST(FailFast, EveryViolationEndsTheProcess) {
    const Case cases[] = {
        {{failFast, nullptr, nullptr, "access"}, rangeLine, 1, 0},
        {{failFast, "", nullptr, "access"}, rangeLine, 1, 0},
        {{failFast, "exit", nullptr, "access"}, rangeLine, 1, 0},
        {{failFast, "abort", nullptr, "access"}, rangeLine, -1, SIGABRT},
        {{failFast, nullptr, nullptr, "reference"}, rangeLine, 1, 0},
        {{failFast, nullptr, nullptr, "write"}, rangeLine, 1, 0},
        {{failFast, "abort", nullptr, "write"}, rangeLine, -1, SIGABRT},
        // A loop run off its block ends at its first step off it, limit or not.
        {{failFast, nullptr, nullptr, "runaway"}, rangeLine, 1, 0},
        {{failFast, nullptr, "3", "runaway"}, rangeLine, 1, 0},
        // A choice made in code that ends the process is taken.
        {{failFast, "abort", nullptr, "exit-in-code"}, rangeLine, 1, 0},
        // The fatal errors as in the build that goes on.
        {{failFast, nullptr, nullptr, "selection"}, selectLine, 1, 0},
        {{failFast, "abort", nullptr, "selection"}, selectLine, -1, SIGABRT},
        {{failFast, nullptr, nullptr, "dangling"}, dangleLine, 1, 0},
        {{failFast, "abort", nullptr, "dangling"}, dangleLine, -1, SIGABRT},
    };
    for (const Case& c : cases) check(c);
}

// The handler sees the violation, counted, once; then the process ends, in
// abort mode through std::abort().
TEST(FailFast, HandlerCalledOnceThenTheEnd) {
    const std::string told = "handler: index 4, count 1\n";
    const Case cases[] = {
        {{failFast, nullptr, nullptr, "handler"}, told, 1, 0},
        {{failFast, "abort", nullptr, "handler"}, told, -1, SIGABRT},
        // The build that goes on calls it for both failed writes.
        {{goesOn, nullptr, nullptr, "handler"}, told + "handler: index 5, count 2\ncarried on\n", 0, 0},
    };
    for (const Case& c : cases) check(c);
}

// A request to go on cannot be granted: the accessors have no way back.
TEST(FailFast, ContinueIsRefused) {
    const Case cases[] = {
        // Refused as the program starts, before any violation.
        {{failFast, "continue", nullptr, "access"}, refusedByEnvironment, 1, 0},
        {{failFast, "continue", nullptr, "selection"}, refusedByEnvironment, 1, 0},
        // Refused at the call, before the access it would have let through.
        {{failFast, nullptr, nullptr, "continue-in-code"}, refusedInCode, 1, 0},
        {{failFast, "Abort", nullptr, "access"},
         "CHECKEDPTR_ON_VIOLATION=Abort is not one of: continue, exit, abort\n",
         1,
         0},
        // The same requests, granted where the build goes on.
        {{goesOn, nullptr, nullptr, "continue-in-code"}, rangeLine + "0\ncarried on\n", 0, 0},
        {{goesOn, "continue", nullptr, "access"}, rangeLine + "0\ncarried on\n", 0, 0},
    };
    for (const Case& c : cases) check(c);
}

// The scan past its block would print without end; the limit ends it at the
// Nth violation exactly, with a line of its own, as exit mode ends a process.
TEST(ViolationLimit, EndsAtTheNthViolation) {
    const Case cases[] = {
        {{goesOn, nullptr, "1", "runaway"}, rangeLine + limitLine("1"), 1, 0},
        {{goesOn, nullptr, "3", "runaway"}, times(3, rangeLine) + limitLine("3"), 1, 0},
        {{goesOn, "continue", "007", "runaway"}, times(7, rangeLine) + limitLine("7"), 1, 0},
        {{goesOn, nullptr, "1000", "runaway"}, times(1000, rangeLine) + limitLine("1000"), 1, 0},
        // The handler is called for the Nth as for every other.
        {{goesOn, nullptr, "2", "handler"},
         "handler: index 4, count 1\nhandler: index 5, count 2\n" + limitLine("2"),
         1,
         0},
        // Fewer violations than the limit: the run goes on to its end.
        {{goesOn, nullptr, "3", "handler"},
         "handler: index 4, count 1\nhandler: index 5, count 2\ncarried on\n",
         0,
         0},
        // Exit and abort mode end the process first, as they always do.
        {{goesOn, "exit", "1", "runaway"}, rangeLine, 1, 0},
        {{goesOn, "abort", "1", "runaway"}, rangeLine, -1, SIGABRT},
        // Unset and empty mean no limit.
        {{goesOn, nullptr, "", "access"}, rangeLine + "0\ncarried on\n", 0, 0},
    };
    for (const Case& c : cases) check(c);
}

TEST(ViolationLimit, AnythingButAPositiveIntegerIsRefused) {
    for (const char* bad : {"0", "00", "-1", "+3", " 3", "3 ", "3x", "x", "1e3", "0x10",
                            "-9223372036854775809", "99999999999999999999999x"}) {
        for (const char* program : {goesOn, failFast}) {
            // As the program starts, before any violation.
            check({{program, nullptr, bad, "access"},
                   "CHECKEDPTR_MAX_VIOLATIONS=" + std::string(bad) + " is not a positive integer\n",
                   1,
                   0});
        }
    }
    // The largest value that fits is a limit like any other, and so is one
    // beyond long long: a limit no run reaches.
    for (const char* large : {"9223372036854775807", "9223372036854775808", "99999999999999999999999"})
        check({{goesOn, nullptr, large, "access"}, rangeLine + "0\ncarried on\n", 0, 0});
}

// Every setting is checked as the program starts: a mistyped value ends a run
// that has no violation at all, before it prints anything, and a good one costs
// it nothing it would see. Counts are read alike, whichever the setting.
TEST(Settings, CheckedAsTheProgramStarts) {
    struct Setting {
        const char* name;
        const char* value;
        const char* refusal;  // null: accepted
    };
    const Setting settings[] = {
        {"CHECKEDPTR_ON_VIOLATION", "exti", "is not one of: continue, exit, abort"},
        {"CHECKEDPTR_ON_VIOLATION", "exit", nullptr},
        {"CHECKEDPTR_DETAIL", "yes", "is not one of: 0, 1"},
        {"CHECKEDPTR_DETAIL", "1", nullptr},
        {"CHECKEDPTR_MAX_VIOLATIONS", "-0", "is not a positive integer"},
        {"CHECKEDPTR_MAX_VIOLATIONS", "99999999999999999999999", nullptr},
        {"CHECKEDPTR_DETAIL_FRAMES", "-0", "is not a whole number"},
        {"CHECKEDPTR_DETAIL_FRAMES", "+6", "is not a whole number"},
        {"CHECKEDPTR_DETAIL_FRAMES", "99999999999999999999999", nullptr},
        {"CHECKEDPTR_DETAIL_FRAMES", "0", nullptr},
        {"CHECKEDPTR_LOG", "cp.log", "is not one of: stdout, stderr, a path with a /"},
        {"CHECKEDPTR_LOG", "stderr", nullptr},
        {"CHECKEDPTR_SYMBOLIZER", "/nonexistent/llvm-symbolizer", "is not a program that can be run"},
        {"CHECKEDPTR_QUARANTINE", "-0", "is not a number of bytes"},
        {"CHECKEDPTR_QUARANTINE", "99999999999999999999999", nullptr},
    };
    for (const Setting& s : settings) {
        for (const char* program : {goesOn, failFast}) {
            SCOPED_TRACE(std::string(program == failFast ? "fail-fast " : "") + s.name + "=" + s.value);
            const ChildResult r = inChild([&] {
                for (const char* name :
                     {"CHECKEDPTR_ON_VIOLATION", "CHECKEDPTR_MAX_VIOLATIONS", "CHECKEDPTR_DETAIL"})
                    testing_support::setEnvironment(name, nullptr);
                testing_support::setEnvironment(s.name, s.value);
                execl(program, program, "clean", static_cast<char*>(nullptr));
                _exit(127);
            });
            EXPECT_EQ(r.out, s.refusal ? std::string(s.name) + "=" + s.value + " " + s.refusal + "\n"
                                       : "3\ncarried on\n");
            EXPECT_EQ(r.status, s.refusal ? 1 : 0);
        }
    }
}

}  // namespace
