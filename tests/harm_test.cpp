// A correct program runs as it would without the library, whatever its
// threads, exit-time code, signal handlers and plugins: each case runs a
// program of its own (harm_probe, harm_host with harm_plugin) and looks at its
// output and how it ended.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "support.h"

// harm_probe replaces the allocation functions for the handles' cases, which
// ThreadSanitizer's runtime defines itself.
#if defined(__SANITIZE_THREAD__)
#define HARM_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HARM_TEST_TSAN 1
#endif
#endif

namespace {

using testing_support::ChildResult;
using testing_support::inChild;

const std::string rangeLine = "  pointer dereference out of range\n";

ChildResult run(const std::vector<const char*>& argv, const char* onViolation = nullptr) {
    return inChild([&] {
        testing_support::setEnvironment("CHECKEDPTR_ON_VIOLATION", onViolation);
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const char* a : argv) args.push_back(const_cast<char*>(a));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    });
}

// A static object made before main writes through a stand-in from its
// destructor: the stand-in is still there (a large one lives in pages that
// a free would unmap, so a freed one ends the run with SIGSEGV).
TEST(Harm, StandInsOutliveEveryExitTimeDestructor) {
    const ChildResult r = run({HARM_PROBE, "stand-in-at-exit"});
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "  dereferencing null pointer\nwrote through the stand-in at exit\n");
}

// Abort mode, and a SIGABRT handler that fails a check: the library's second
// abort ends the process with SIGABRT, after the handler's one diagnostic.
TEST(Harm, ASecondAbortFromTheHandlerEndsWithSigabrt) {
#if defined(HARM_TEST_TSAN)
    GTEST_SKIP() << "ThreadSanitizer reports the handler's allocations as signal-unsafe";
#endif
    const ChildResult r = run({HARM_PROBE, "abort-twice"}, "abort");
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, SIGABRT);
    EXPECT_EQ(r.out, rangeLine + rangeLine);
}

// Threads mode: a failed allocation of a slab of range handles is fatal with
// the handles' lock let go, so that exit-time code makes a range.
TEST(Harm, ThreadsModeSlabFailureLeavesRangesToExitTimeCode) {
#if defined(HARM_TEST_TSAN)
    GTEST_SKIP() << "the probe replaces operator new, which ThreadSanitizer's runtime defines";
#endif
    const ChildResult r = run({HARM_PROBE_THREADS, "slab-failure"});
    EXPECT_TRUE(r.exited) << "signal " << r.signal << " (SIGALRM: a deadlock)";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "memory allocation failure in checkedptr::range()\na range at exit: 0\n");
}

// Threads mode: 2,000 threads that only end ranges (40 each, made by main)
// give their handles back when they end: one slab serves them all.
TEST(Harm, ThreadsModeHandlesStayBoundedByTheRangesAlive) {
#if defined(HARM_TEST_TSAN)
    GTEST_SKIP() << "the probe replaces operator new, which ThreadSanitizer's runtime defines";
#endif
    const ChildResult r = run({HARM_PROBE_THREADS, "handles-bounded"});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("slabs 1\n", 0), 0U) << r.out;
}

// A plugin loaded by a worker thread that then ends: the process is not
// ending, so an exit-mode violation in the plugin ends it through exit(), and
// the host's exit handler still writes its journal.
TEST(Harm, APluginLoadedByAnEndedThreadEndsThroughExit) {
    const ChildResult r = run({HARM_LOADER, "worker-load", HARM_PLUGIN}, "exit");
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, rangeLine + "the host's journal is flushed\n");
}

// A plugin that includes the library is unloaded by dlclose.
TEST(Harm, APluginThatUsesTheLibraryUnloads) {
    const ChildResult r = run({HARM_LOADER, "unload", HARM_PLUGIN});
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "7\nunloaded\n");
}

// A fail-fast plugin in a plain host that exports its own copies of the
// library: each keeps its mode. The host goes on after its violation; the
// plugin's ends the process with status 1.
TEST(Harm, ModulesOfTwoModesKeepTheirOwn) {
    const ChildResult r = run({HARM_HOST, "mixed", HARM_PLUGIN_FAIL_FAST});
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, rangeLine + "0\nthe host carried on\n" + rangeLine);
}

}  // namespace
