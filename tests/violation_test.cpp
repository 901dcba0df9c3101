// Where every failed check goes: the handler and what it is told, the count,
// and the choice of what follows, in this process and in child processes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "checkedptr/ptr.h"
#include "support.h"

using testing_support::ChildResult;
using testing_support::CoutCapture;
using testing_support::inChild;

namespace vtest {
// The element type for the sptr cases. Selection needs a class with a member to reach, and the
// namespace shows that the reported type name is the qualified one, vtest::gauge.
struct gauge {
    int level = 0;
};
}  // namespace vtest

namespace {

using checkedptr::violation;
using checkedptr::violation_kind;

// What a handler was told, kept for checking after it has returned. The type name is copied into a
// std::string, so the record owns its text whatever becomes of the violation.
struct Seen {
    violation_kind kind;
    long long index;
    int count;
    std::string type;
    // The address differs from build to build, so the tests only ask that it is not null.
    const void* caller;
};

// Shared by record(), which is a free function and has no object to keep its results in, and the
// tests that read them. Recording empties it.
std::vector<Seen> seen;

void record(const violation& v) { seen.push_back({v.kind, v.index, v.count, std::string(v.type), v.caller}); }

// Installs the recording handler for a scope.
class Recording : testing_support::HandlerScope {
public:
    Recording() : HandlerScope(record) { seen.clear(); }
};

TEST(Violation, HandlerIsToldKindIndexCountAndType) {
    struct Case {  // NOLINT(clang-analyzer-optin.performance.Padding): fields in the order the table reads
        const char* what;
        std::function<void()> access;
        violation_kind kind;
        long long index;
        int count;
        std::string type;
    };
    const Case cases[] = {
        {"no block, p[5]", [] { ptr<int>(0)[5]; }, violation_kind::null_pointer, 5, 0, "int"},
        {"no block, moved, *p",
         [] {
             ptr<int> p(0);
             p += 3;
             *p;
         },
         violation_kind::null_pointer, 0, 0, "int"},
        {"emptied at element 2, p[1]",
         [] {
             ptr<int> p(4);
             p += 2;
             p.reSize(0);
             p[1];
         },
         violation_kind::unallocated, 1, 0, "int"},  // no storage: the index argument
        {"another pointer's p[1] after a dispose",
         [] {
             ptr<int> p(4);
             const ptr<int> q = p + 2;
             checkedptr::dispose(p);
             q[1];
         },
         violation_kind::unallocated, 1, 0, "int"},
        {"p[10] of 10", [] { ptr<int>(10)[10]; }, violation_kind::out_of_range, 10, 10, "int"},
        {"p[-1]", [] { ptr<int>(10)[-1]; }, violation_kind::out_of_range, -1, 10, "int"},
        {"p[INT_MIN]", [] { ptr<int>(10)[INT_MIN]; }, violation_kind::out_of_range, INT_MIN, 10, "int"},
        {"p + 12, p[-1]",
         [] {
             ptr<int> p(10);
             p += 12;
             p[-1];
         },
         violation_kind::out_of_range, 11, 10, "int"},
        {"p + 2, p[2^32 + 1]",
         [] {
             ptr<int> p(10);
             p += 2;
             p[(1LL << 32) + 1];
         },
         violation_kind::out_of_range, 2LL + (1LL << 32) + 1, 10, "int"},
        {"p[-2^40]", [] { ptr<int>(10)[-(1LL << 40)]; }, violation_kind::out_of_range, -(1LL << 40), 10,
         "int"},
        {"distance across blocks",
         [] {
             const ptr<int> a(10), b(4);
             (void)((a + 3) - b);
         },
         violation_kind::invalid_distance, 3, 10, "int"},
        {"distance from an unattached pointer", [] { (void)(ptr<int>(0) - ptr<int>(4)); },
         violation_kind::invalid_distance, 0, 0, "int"},
        {"by value, const ptr<double>",
         [] {
             const ptr<double> c(2);
             c[2];
         },
         violation_kind::out_of_range, 2, 2, "double"},
        {"sptr p[3] of 2", [] { sptr<vtest::gauge>(2)[3]; }, violation_kind::out_of_range, 3, 2,
         "vtest::gauge"},
        {"pointer elements", [] { ptr<ptr<int>>(1)[1]; }, violation_kind::out_of_range, 1, 1,
         "checkedptr::ptr<int>"},
        // Indexes too wide for int are reported as asked, not as a stand-in.
        {"wide index far past", [] { ptr<int>(10)[1LL << 40]; }, violation_kind::out_of_range, 1LL << 40, 10,
         "int"},
        {"wide index from far before",
         [] {
             ptr<int> p(10);
             p -= 2147483000;
             p[3000000000LL];
         },
         // On a 32-bit target the move wraps at the width of an address, to element 648.
         violation_kind::out_of_range, sizeof(void*) == 8 ? 3000000000LL - 2147483000LL : 3000000648LL, 10,
         "int"},
        {"wide index, no block", [] { ptr<int>(0)[std::uint64_t{1} << 40]; }, violation_kind::null_pointer,
         1LL << 40, 0, "int"},
        {"unsigned index beyond long long", [] { ptr<int>(10)[~std::uint64_t{0}]; },
         violation_kind::out_of_range, LLONG_MAX, 10, "int"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recording rec;
        CoutCapture cap;
        c.access();
        EXPECT_EQ(cap.take(), "") << "a handler of its own replaces the printed line";
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].kind, c.kind);
        EXPECT_EQ(seen[0].index, c.index);
        EXPECT_EQ(seen[0].count, c.count);
        EXPECT_EQ(seen[0].type, c.type);
        EXPECT_NE(seen[0].caller, nullptr);
    }
}

// A failed selection ends the process even when the handler returns.
TEST(Violation, SelectionReachesTheHandlerThenEnds) {
    struct Case {
        const char* what;
        std::function<void()> select;
        // The kind as an int, the index, the count and the type, in the order the child's handler
        // prints them.
        std::string told;
    };
    const Case cases[] = {
        {"no block", [] { sptr<vtest::gauge>(0)->level = 1; }, "3 0 0 vtest::gauge\n"},
        {"past the end",
         [] {
             // One past the last element is a valid place for the pointer to stand; it is the
             // selection there that fails, with index 3 and count 3.
             sptr<vtest::gauge> s(3);
             s += 3;
             s->level = 1;
         },
         "3 3 3 vtest::gauge\n"},
        {"before the block",
         [] {
             sptr<vtest::gauge> s(3);
             s -= 1;
             s->level = 1;
         },
         "3 -1 3 vtest::gauge\n"},
        {"emptied",
         [] {
             // Once emptied, the block reports a count of 0, not the 2 it was made with.
             sptr<vtest::gauge> s(2);
             s.reSize(0);
             s->level = 1;
         },
         "3 0 0 vtest::gauge\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A failed selection ends its process, so each one runs in a child and is judged by its
        // output and exit status.
        const ChildResult r = inChild([&] {
            checkedptr::set_violation_handler([](const violation& v) {
                std::cout << static_cast<int>(v.kind) << " " << v.index << " " << v.count << " " << v.type
                          << "\n";
            });
            c.select();
            // None of the expected outputs holds this text, so a selection that came back would
            // fail the comparison of r.out.
            std::cout << "returned from the selection\n";
        });
        EXPECT_EQ(r.out, c.told);
        // An ordinary exit and not a signal: the handler returned, and the process was then ended
        // with status 1.
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
    }
}

// A handler with a bug of its own: its failed access is printed, not handed
// back to it, which would go on without end.
ptr<int> handlerLog(0);
int handlerCalls = 0;
// handlerLog has no block, so the write in here is itself a null pointer violation, committed
// while the first one is still being handled.
void failingHandler(const violation& v) {
    ++handlerCalls;
    handlerLog[0] = static_cast<int>(v.index);
}

TEST(Violation, AFailureInsideTheHandlerIsOnlyPrinted) {
    handlerCalls = 0;
    const checkedptr::violation_handler previous = checkedptr::set_violation_handler(failingHandler);
    // The count runs on through the whole process, so tests compare differences and not totals.
    const std::uint64_t before = checkedptr::violation_count();
    CoutCapture cap;
    ptr<int> p(2);
    p[5];
    p[6];
    checkedptr::set_violation_handler(previous);
    // One call for each of p[5] and p[6]. The failures inside the handler go to the printed line
    // instead, hence two lines of the null pointer message and none for the range errors.
    EXPECT_EQ(handlerCalls, 2);
    EXPECT_EQ(cap.take(), "  dereferencing null pointer\n  dereferencing null pointer\n");
    // Those that are only printed count as well: two range errors and two null pointers inside the
    // handler.
    EXPECT_EQ(checkedptr::violation_count() - before, 4u);
}

// LLONG_MAX + 5 does not fit a long long, so the index is left unchecked. What must hold is that
// the access is still found to be out of range, and is reported once.
TEST(Violation, PositionsAsFarAsAnAddressReach) {
    Recording rec;
    ptr<char> p(4);
    p += LLONG_MAX;  // the index is then reported modulo the width of long long
    p[5];
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, violation_kind::out_of_range);
    EXPECT_EQ(seen[0].count, 4);
}

// The write to p[2] goes to a dummy outside the block, and the next failed access by reference
// yields that same dummy, so p[3] reads back the 5.
TEST(Violation, ReturningHandlerLeavesTheDummy) {
    Recording rec;
    ptr<int> p(2);
    p[2] = 5;  // lands in the by-reference dummy
    EXPECT_EQ(p[3], 5);
    // The same failed read through a const reference uses the const accessor, which yields 0 and
    // not the 5 left in the dummy.
    const ptr<int>& c = p;
    EXPECT_EQ(c[3], 0);
    EXPECT_EQ(seen.size(), 3u);
}

// Three violations of different kinds on three element types (no block, past the end, emptied)
// must add to one common count.
TEST(Violation, CountsEveryKindAndType) {
    Recording rec;
    const std::uint64_t before = checkedptr::violation_count();
    ptr<int>(0)[0];
    ptr<double>(3)[3];
    ptr<vtest::gauge> g(2);
    g.reSize(0);
    *g;
    EXPECT_EQ(checkedptr::violation_count() - before, 3u);
    // A valid access must leave the count as it was.
    ptr<int> fine(2);
    fine[1] = 1;
    EXPECT_EQ(checkedptr::violation_count() - before, 3u);
}

TEST(Violation, SettingAHandlerReturnsThePreviousOne) {
    const checkedptr::violation_handler original = checkedptr::set_violation_handler(record);
    // Holds only as long as the tests that ran before put back the handler they found, as
    // Recording does.
    EXPECT_EQ(original, &checkedptr::default_violation_handler);
    // Null is taken as a request for the default handler: the last call of this test gets that
    // handler's address back, not null.
    EXPECT_EQ(checkedptr::set_violation_handler(nullptr), &record);
    CoutCapture cap;
    ptr<int>(0)[0];
    EXPECT_EQ(cap.take(), "  dereferencing null pointer\n") << "null restores the default handler";
    EXPECT_EQ(checkedptr::set_violation_handler(original), &checkedptr::default_violation_handler);
}

// ---- the probe program, with its environment ---------------------------------

struct ProbeRun {
    const char* onViolation;  // CHECKEDPTR_ON_VIOLATION, or null for unset
    const char* detail;       // CHECKEDPTR_DETAIL, or null for unset
    const char* what;         // the probe's argument
};

// The environment is set in the child, so the test process keeps its own. execl returns only if it
// fails, and 127 then shows up as a status that no case expects.
ChildResult probe(const ProbeRun& run) {
    return inChild([&] {
        testing_support::setEnvironment("CHECKEDPTR_ON_VIOLATION", run.onViolation);
        testing_support::setEnvironment("CHECKEDPTR_DETAIL", run.detail);
        // The program is named twice, as the file to run and as argv[0]. The cast is there because
        // execl is variadic and its list must end in a null of pointer type.
        execl(CHECKEDPTR_PROBE, CHECKEDPTR_PROBE, run.what, static_cast<char*>(nullptr));
        _exit(127);
    });
}

const std::string rangeLine = "  pointer dereference out of range\n";
const std::string selectLine = "selecting with invalid pointer in operator->()\n";
const std::string dangleLine = "RCobj going out of scope with dangling pointers\n";

TEST(ViolationMode, ChosenByTheEnvironment) {
    struct Case {
        ProbeRun run;
        std::string out;
        int status;  // exit status, or -1 for a signal
        int signal;
    };
    const Case cases[] = {
        {{nullptr, nullptr, "access"}, rangeLine + "0\ncarried on\n", 0, 0},
        {{"", nullptr, "access"}, rangeLine + "0\ncarried on\n", 0, 0},
        {{"continue", nullptr, "access"}, rangeLine + "0\ncarried on\n", 0, 0},
        {{"exit", nullptr, "access"}, rangeLine, 1, 0},
        {{"abort", nullptr, "access"}, rangeLine, -1, SIGABRT},
        // Refused as the program starts, before any violation.
        {{"Abort", nullptr, "access"},
         "CHECKEDPTR_ON_VIOLATION=Abort is not one of: continue, exit, abort\n",
         1,
         0},
        // The fatal errors exit, or abort in abort mode.
        {{nullptr, nullptr, "selection"}, selectLine, 1, 0},
        {{"exit", nullptr, "selection"}, selectLine, 1, 0},
        {{"abort", nullptr, "selection"}, selectLine, -1, SIGABRT},
        {{nullptr, nullptr, "dangling"}, dangleLine, 1, 0},
        {{"abort", nullptr, "dangling"}, dangleLine, -1, SIGABRT},
        // A choice made in code wins over the environment.
        {{"continue", nullptr, "exit-in-code"}, rangeLine, 1, 0},
        {{nullptr, "0", "access"}, rangeLine + "0\ncarried on\n", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.run.onViolation ? c.run.onViolation : "(unset)") + " " + c.run.what);
        const ChildResult r = probe(c.run);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.signal, c.signal);
    }
}

TEST(ViolationMode, DetailLineBeneathTheDiagnostic) {
    // One address as a file and an offset, such as /tmp/probe+0x1a2f. The path may hold no blank,
    // since a blank separates one frame from the next; a build folder with a blank in its name
    // would not match.
    const std::string frame = "/[^ ]+\\+0x[0-9a-f]+";
    struct Case {
        ProbeRun run;
        std::string first;
        std::string detail;  // a regular expression for the second line
    };
    const Case cases[] = {
        {{nullptr, "1", "access"},
         rangeLine,
         "    index 10, count 10, type int, at " + frame + "( " + frame + ")*"},
        {{nullptr, "1", "reference"},
         rangeLine,
         "    index -1, count 3, type int, at " + frame + "( " + frame + ")*"},
        {{nullptr, "1", "selection"},
         selectLine,
         "    index 0, count 0, type probe::gauge, at " + frame + "( " + frame + ")*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.run.what);
        const ChildResult r = probe(c.run);
        // An ASSERT, because substr below throws if the output is shorter than the first line.
        ASSERT_EQ(r.out.compare(0, c.first.size(), c.first), 0) << r.out;
        const std::string rest = r.out.substr(c.first.size());
        const std::string second = rest.substr(0, rest.find('\n'));
        // regex_match must cover the whole line, so stray text before or after the detail fails.
        // Lines further down are not looked at.
        EXPECT_TRUE(std::regex_match(second, std::regex(c.detail))) << second;
    }
}

// Only 1 switches the detail line on, and only unset, empty or 0 leaves it off: a
// value meant as off that read as on (or the other way) would go unnoticed.
TEST(ViolationMode, DetailTakesOneOrZero) {
    const std::string carriedOn = "0\ncarried on\n";
    struct Case {
        const char* detail;
        bool on;
    };
    const Case accepted[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}};
    for (const Case& c : accepted) {
        SCOPED_TRACE(c.detail ? c.detail : "(unset)");
        const ChildResult r = probe({nullptr, c.detail, "access"});
        EXPECT_EQ(r.status, 0);
        ASSERT_EQ(r.out.compare(0, rangeLine.size(), rangeLine), 0) << r.out;
        std::string rest = r.out.substr(rangeLine.size());
        if (c.on) {
            EXPECT_EQ(rest.compare(0, 10, "    index "), 0) << r.out;
            // The detail line, and the stack beneath it.
            while (rest.compare(0, 4, "    ") == 0) rest.erase(0, rest.find('\n') + 1);
        }
        EXPECT_EQ(rest, carriedOn) << r.out;
    }
    for (const char* refused : {"false", "no", "off", "00", " ", "true", "yes", "on", "2", "-1", "1 "}) {
        SCOPED_TRACE(std::string("\"") + refused + "\"");
        const ChildResult r = probe({nullptr, refused, "access"});
        // As the program starts, before the violation.
        EXPECT_EQ(r.out, "CHECKEDPTR_DETAIL=" + std::string(refused) + " is not one of: 0, 1\n");
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
    }
}

// ---- CHECKEDPTR_LOG -----------------------------------------------------------

struct LoggedRun {
    ChildResult result;  // standard output
    std::string err;     // standard error
};

// Yields an empty string for a file that cannot be opened, so callers cannot tell that from an
// empty file.
std::string slurp(const std::string& path) {
    std::string text;
    if (FILE* const f = std::fopen(path.c_str(), "r")) {
        char buf[4096];
        // Appends just the n bytes read, as the last piece is usually shorter than the buffer, and
        // stops when fread yields 0.
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        std::fclose(f);
    }
    return text;
}

// The probe with CHECKEDPTR_LOG (null for unset), standard error kept apart.
LoggedRun logged(const char* log, const char* what, const char* onViolation = nullptr) {
    const std::string err = testing::TempDir() + "checkedptr_log_stderr";
    // Otherwise a child that failed before opening the file would leave the text of an earlier run
    // to be read as its own.
    std::remove(err.c_str());
    LoggedRun run;
    run.result = inChild([&] {
        testing_support::setEnvironment("CHECKEDPTR_LOG", log);
        testing_support::setEnvironment("CHECKEDPTR_DETAIL", "1");
        // Detail on but no stack beneath it, so that a diagnostic is exactly two lines and the
        // tests can step over it.
        testing_support::setEnvironment("CHECKEDPTR_DETAIL_FRAMES", "0");
        testing_support::setEnvironment("CHECKEDPTR_ON_VIOLATION", onViolation);
        // Done before the exec, so that the probe starts with its standard error already going to
        // the file. The status 126 tells this failure from a failed execl.
        if (std::freopen(err.c_str(), "w", stderr) == nullptr) _exit(126);
        execl(CHECKEDPTR_PROBE, CHECKEDPTR_PROBE, what, static_cast<char*>(nullptr));
        _exit(127);
    });
    // Read only after inChild has returned with the child's result, when the probe has written all
    // it will.
    run.err = slurp(err);
    return run;
}

// Stops before the address, which varies, so it is only compared as the start of a line.
const std::string detailLine = "    index 10, count 10, type int, at ";

// In a file or on standard error a report begins with the marker line, which
// names the process; text without it, or "no marker" when it is not there.
std::string unmarked(const std::string& text) {
    const std::string head = "==checkedptr== pid ";
    const std::string tail = " violation_probe\n";
    const std::size_t end = text.find('\n');
    if (text.compare(0, head.size(), head) != 0 || end == std::string::npos) return "no marker: " + text;
    const std::string pid = text.substr(head.size(), end + 1 - head.size() - tail.size());
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos ||
        text.compare(end + 1 - tail.size(), tail.size(), tail) != 0)
        return "no marker: " + text;
    return text.substr(end + 1);
}

// Unset and stdout: everything on standard output, in the program's order.
TEST(ViolationLog, StandardOutputByDefault) {
    // The cast gives the list one element type: a bare nullptr beside string literals would not
    // compile.
    for (const char* log : {static_cast<const char*>(nullptr), "", "stdout"}) {
        SCOPED_TRACE(log ? log : "(unset)");
        const LoggedRun r = logged(log, "access");
        ASSERT_EQ(r.result.out.compare(0, rangeLine.size() + detailLine.size(), rangeLine + detailLine), 0)
            << r.result.out;
        // The search starts behind the first line, so it finds the end of the detail line. What
        // follows must be the program's own two lines and nothing more.
        EXPECT_EQ(r.result.out.substr(r.result.out.find('\n', rangeLine.size()) + 1), "0\ncarried on\n");
        EXPECT_EQ(r.err, "");
    }
}

// stderr: the diagnostic, its detail and the fatal messages there, the
// program's own output, the state report and the trace lines alone on standard output.
TEST(ViolationLog, StandardErrorKeepsTheLibrarysLinesApart) {
    LoggedRun r = logged("stderr", "access");
    EXPECT_EQ(r.result.out, "0\ncarried on\n");
    const std::string report = unmarked(r.err);
    EXPECT_EQ(report.compare(0, rangeLine.size() + detailLine.size(), rangeLine + detailLine), 0) << r.err;
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2) << r.err;

    r = logged("stderr", "dangling");
    EXPECT_EQ(r.result.out, "");
    EXPECT_EQ(r.err, dangleLine);
    EXPECT_EQ(r.result.status, 1);

    r = logged("stderr", "traced");
    EXPECT_EQ(unmarked(r.err).compare(0, rangeLine.size(), rangeLine), 0) << r.err;
    EXPECT_EQ(r.result.out.find("pointer dereference"), std::string::npos) << r.result.out;
    EXPECT_NE(r.result.out.find(" state of smart pointer p:\n"), std::string::npos) << r.result.out;
    EXPECT_NE(r.result.out.find("0\n\n  RCobj committing suicide\n  8 remaining RCobj bytes allocated\n"),
              std::string::npos)
        << r.result.out;

    // A refused setting of another switch is a fatal message too.
    r = logged("stderr", "access", "Abort");
    EXPECT_EQ(r.result.out, "");
    EXPECT_EQ(r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1),
              "CHECKEDPTR_ON_VIOLATION=Abort is not one of: continue, exit, abort\n");
}

// A path: appended to, each diagnostic whole, by run after run.
TEST(ViolationLog, APathIsAppendedTo) {
    const std::string path = testing::TempDir() + "checkedptr_log_file";
    std::remove(path.c_str());
    for (int run = 0; run < 2; ++run) {
        const LoggedRun r = logged(path.c_str(), run == 0 ? "access" : "dangling");
        EXPECT_EQ(r.result.out, run == 0 ? "0\ncarried on\n" : "");
        EXPECT_EQ(r.err, "");
    }
    const std::string text = unmarked(slurp(path));
    ASSERT_EQ(text.compare(0, rangeLine.size() + detailLine.size(), rangeLine + detailLine), 0) << text;
    EXPECT_EQ(text.substr(text.find('\n', rangeLine.size()) + 1), dangleLine) << text;
    std::remove(path.c_str());
}

// Anything else is refused on standard output, as a mistyped stderr would
// otherwise make a file of that name: as the program starts, before any
// violation; a file that cannot be opened, at the first diagnostic, after it.
TEST(ViolationLog, BadValuesAreRefused) {
    const std::string missing = testing::TempDir() + "no such folder/log";
    const std::pair<std::string, std::string> cases[] = {
        {"stdrr", "CHECKEDPTR_LOG=stdrr is not one of: stdout, stderr, a path with a /\n"},
        {"log.txt", "CHECKEDPTR_LOG=log.txt is not one of: stdout, stderr, a path with a /\n"},
        {"STDERR", "CHECKEDPTR_LOG=STDERR is not one of: stdout, stderr, a path with a /\n"},
        {missing, "CHECKEDPTR_LOG=" + missing + " cannot be opened: No such file or directory\n"},
    };
    for (const auto& [value, refusal] : cases) {
        SCOPED_TRACE(value);
        const LoggedRun r = logged(value.c_str(), "access");
        if (value == missing) {
            EXPECT_EQ(r.result.out.substr(r.result.out.rfind('\n', r.result.out.size() - 2) + 1), refusal)
                << r.result.out;
            EXPECT_EQ(r.result.out.compare(0, rangeLine.size(), rangeLine), 0) << r.result.out;
        } else {
            EXPECT_EQ(r.result.out, refusal);
        }
        EXPECT_EQ(r.result.status, 1);
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
