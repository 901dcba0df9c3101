// Benchmarks of checked access and pointer copies, each beside the baselines a
// user would otherwise write. Every case is sampled many times, with the samples
// of all cases interleaved at random, and its median taken; tables give ratios
// within one run of one build, never absolute times.
//
// The harness is its own, with nothing beyond the standard library, so that the
// same code measures every compiler and data model the library targets.
//
// The AddressSanitizer peers run in a process of their own, checkedptr_bench_asan
// (this file built with CHECKEDPTR_BENCH_ASAN_PROCESS): the sanitizer's run time
// replaces malloc and operator new for the whole process, and every other case
// must allocate as a user's program does.
//
//   checkedptr_bench                 measure, print this build's table
//   checkedptr_bench --medians [W]   measure, print "case nanoseconds" lines;
//                                    only the cases whose names contain W, if given
//   checkedptr_bench --smoke         one quick round, this build's table
//   checkedptr_bench --table L=F...  no measuring: one table, a column per file
//                                    of medians F, labelled L
//
// The ported kernels (programs_ported.inc, included here) and the raw ones
// (programs_raw.cpp) are built with the same flags and no pragma of their own.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "checkedptr/ptr.h"
#include "checkedptr/range.h"
#include "peers.h"
#include "programs.h"

#define CHECKEDPTR_BENCH_NOINLINE __attribute__((noinline))

#ifndef CHECKEDPTR_BENCH_ASAN_PROCESS
#include "programs_ported.inc"
#endif

namespace {

constexpr int kCount = 4096;

// ---- keeping the compiler honest -------------------------------------------

// A value the compiler must compute. Taken by value: an operand in memory would
// keep the caller's accumulator in memory too, and slow the loop that fills it.
void keep(int v) { __asm__ __volatile__("" : : "r"(v)); }

#ifndef CHECKEDPTR_BENCH_ASAN_PROCESS  // used by the plain process's cases only
// An object the compiler must build in memory, since anything may read it here.
void escape(const void* p) { __asm__ __volatile__("" : : "r"(p) : "memory"); }

// Every store so far must have happened.
void clobber() { __asm__ __volatile__("" : : : "memory"); }
#endif

// A pointer the compiler cannot see through.
template <class P>
P* opaque(P* p) {
    __asm__ __volatile__("" : "+r"(p));
    return p;
}

// A count the compiler cannot see through, so loops keep their checks.
int opaqueCount() {
    int n = kCount;
    __asm__ __volatile__("" : "+r"(n));
    return n;
}

// ---- the cases ---------------------------------------------------------------

// One case: run(reps) repeats the measured work reps times.
struct Case {
    std::string name;
    std::function<void(long)> run;
};

// Sums the elements that read(0) to read(n - 1) fetch, reps times.
template <class Read>
void sumEach(long reps, Read read) {
    const int n = opaqueCount();
    for (long r = 0; r < reps; ++r) {
        int sum = 0;
        for (int i = 0; i < n; ++i) sum += read(i);
        keep(sum);
    }
}

#ifndef CHECKEDPTR_BENCH_ASAN_PROCESS
// The block comes from the caller, as in most code that meets a pointer: the
// callee knows neither its dynamic type nor anything about the block.
CHECKEDPTR_BENCH_NOINLINE int callerIndex(ptr<int>& p, int n) {
    int sum = 0;
    for (int i = 0; i < n; ++i) sum += p[i];
    return sum;
}

CHECKEDPTR_BENCH_NOINLINE int callerPlus(ptr<int>& p, int n) {
    int sum = 0;
    for (int i = 0; i < n; ++i) sum += *(p + i);
    return sum;
}

CHECKEDPTR_BENCH_NOINLINE int callerIncrement(ptr<int>& p, int n) {
    int sum = 0;
    for (int i = 0; i < n; ++i, ++p) sum += *p;
    p -= n;
    return sum;
}

CHECKEDPTR_BENCH_NOINLINE void callerWrite(ptr<int>& p, int n) {
    for (int i = 0; i < n; ++i) *p++ = i;
    p -= n;
}
#endif

// Data that every case keeps for the whole run.
struct Data {
    std::vector<int> values = std::vector<int>(kCount, 1);
    std::vector<int> written = std::vector<int>(kCount);
    ptr<int> block = ptr<int>(kCount);
    ptr<int> small = ptr<int>(16), other = ptr<int>(16), target = ptr<int>(0);
    std::shared_ptr<int[]> shared{new int[16]()}, sharedOther{new int[16]()}, sharedTarget;
};

// The program kernels; each form is a case of its own, named "kernel.form". A
// form this process does not run has no function: its medians come from the
// other process.
struct Program {
    const char* name;
    std::vector<std::pair<const char*, unsigned (*)()>> forms;
};

#ifdef CHECKEDPTR_BENCH_ASAN_PROCESS
// The raw form here only gives the checksums; it is timed in the plain process.
#define CHECKEDPTR_BENCH_PLAIN(f) nullptr
#define CHECKEDPTR_BENCH_ASAN(f) f
#else
#define CHECKEDPTR_BENCH_PLAIN(f) f
#define CHECKEDPTR_BENCH_ASAN(f) nullptr
#endif

// A kernel's forms; the vector ones where the kernel has them.
#define CHECKEDPTR_BENCH_FORMS(k)                                                         \
    {"raw", programs::raw::k}, {"ported", CHECKEDPTR_BENCH_PLAIN(programs::ported::k)}, { \
        "asan", CHECKEDPTR_BENCH_ASAN(programs::raw_asan::k)                              \
    }
#define CHECKEDPTR_BENCH_VECTOR_FORMS(k)                                                  \
    CHECKEDPTR_BENCH_FORMS(k), {"vector", CHECKEDPTR_BENCH_PLAIN(programs::vector::k)}, { \
        "vectorChecked", CHECKEDPTR_BENCH_PLAIN(programs::vector_checked::k)              \
    }

const std::vector<Program>& programList() {
    static const std::vector<Program> all = {
        {"tree", {CHECKEDPTR_BENCH_FORMS(tree)}},
        {"lru", {CHECKEDPTR_BENCH_FORMS(lru)}},
        {"tokenize", {CHECKEDPTR_BENCH_VECTOR_FORMS(tokenize)}},
        {"transpose", {CHECKEDPTR_BENCH_VECTOR_FORMS(transpose)}},
        {"ring", {CHECKEDPTR_BENCH_VECTOR_FORMS(ring)}},
        {"builder", {CHECKEDPTR_BENCH_VECTOR_FORMS(builder)}},
        {"hash", {CHECKEDPTR_BENCH_VECTOR_FORMS(hash)}},
        {"sortSearch", {CHECKEDPTR_BENCH_VECTOR_FORMS(sortSearch)}},
        {"pieces", {CHECKEDPTR_BENCH_FORMS(pieces)}},
    };
#undef CHECKEDPTR_BENCH_VECTOR_FORMS
#undef CHECKEDPTR_BENCH_FORMS
    return all;
}

std::string caseName(const char* program, const char* form) { return std::string(program) + "." + form; }

// The forms this process times: in the AddressSanitizer process the raw one
// only gives the checksums.
void addPrograms(std::vector<Case>& c) {
    for (const Program& p : programList()) {
        for (const auto& [form, run] : p.forms) {
#ifdef CHECKEDPTR_BENCH_ASAN_PROCESS
            if (std::strcmp(form, "asan") != 0) continue;
#endif
            if (!run) continue;
            c.push_back({caseName(p.name, form), [run = run](long reps) {
                             for (long r = 0; r < reps; ++r) keep(static_cast<int>(run()));
                         }});
        }
    }
}

// Every form of a kernel must compute what the raw one does.
bool programsAgree() {
    bool agree = true;
    for (const Program& p : programList()) {
        const unsigned expected = p.forms[0].second();
        for (const auto& [form, run] : p.forms) {
            if (!run) continue;
            const unsigned got = run();
            if (got != expected) {
                std::fprintf(stderr, "%s.%s: checksum %u, raw %u\n", p.name, form, got, expected);
                agree = false;
            }
        }
    }
    return agree;
}

// The vector::at loop, the read loops' baseline.
void readVectorAt(const Data& d, long reps) {
    const std::vector<int>& v = *opaque(&d.values);
    sumEach(reps, [&v](int i) { return v.at(static_cast<std::size_t>(i)); });
}

#ifdef CHECKEDPTR_BENCH_ASAN_PROCESS
// The sanitizer's cases, and the read loops' baseline again, so that the loop
// peer is measured against a baseline of its own process.
std::vector<Case> cases(Data& d) {
    std::vector<Case> c;
    c.push_back({"readRawChecked",
                 [&d](long reps) { peers::sumRawChecked(opaque(d.values.data()), opaqueCount(), reps); }});
    c.push_back({"readVectorAtAsanProcess", [&d](long reps) { readVectorAt(d, reps); }});
    addPrograms(c);
    return c;
}
#else
constexpr int kSearched = 65536;

std::vector<Case> cases(Data& d) {
    std::vector<Case> c;
    // Sequential reads.
    c.push_back({"readRaw", [&d](long reps) {
                     const int* p = opaque(d.values.data());
                     sumEach(reps, [p](int i) { return p[i]; });
                 }});
    c.push_back({"readVectorIndex", [&d](long reps) {
                     const std::vector<int>& v = *opaque(&d.values);
                     sumEach(reps, [&v](int i) { return v[static_cast<std::size_t>(i)]; });
                 }});
    c.push_back({"readVectorChecked", [](long reps) { peers::sumVectorChecked(opaqueCount(), reps); }});
    c.push_back({"readVectorAt", [&d](long reps) { readVectorAt(d, reps); }});
    c.push_back({"readPtrIndexLocal", [](long reps) {
                     ptr<int> p(kCount);
                     sumEach(reps, [&p](int i) { return p[i]; });
                 }});
    c.push_back({"readPtrIndexRef", [&d](long reps) {
                     ptr<int>& p = *opaque(&d.block);  // dynamic type unknown: the virtual accessor
                     sumEach(reps, [&p](int i) { return p[i]; });
                 }});
    c.push_back({"readPtrPlus", [](long reps) {
                     ptr<int> p(kCount);
                     sumEach(reps, [&p](int i) { return *(p + i); });
                 }});
    c.push_back({"readPtrIncrement", [](long reps) {
                     ptr<int> start(kCount);
                     const int n = opaqueCount();
                     for (long r = 0; r < reps; ++r) {
                         ptr<int> p(start);
                         int sum = 0;
                         for (int i = 0; i < n; ++i, ++p) sum += *p;
                         keep(sum);
                     }
                 }});
    c.push_back({"readCallerIndex", [&d](long reps) {
                     for (long r = 0; r < reps; ++r) keep(callerIndex(*opaque(&d.block), opaqueCount()));
                 }});
    c.push_back({"readCallerPlus", [&d](long reps) {
                     for (long r = 0; r < reps; ++r) keep(callerPlus(*opaque(&d.block), opaqueCount()));
                 }});
    c.push_back({"readCallerIncrement", [&d](long reps) {
                     for (long r = 0; r < reps; ++r) keep(callerIncrement(*opaque(&d.block), opaqueCount()));
                 }});
    // Sequential writes.
    c.push_back({"writeRaw", [&d](long reps) {
                     int* const start = opaque(d.written.data());
                     const int n = opaqueCount();
                     for (long r = 0; r < reps; ++r) {
                         int* q = start;
                         for (int i = 0; i < n; ++i) *q++ = i;
                         clobber();
                     }
                 }});
    c.push_back({"writeVectorAt", [&d](long reps) {
                     std::vector<int>& v = *opaque(&d.written);
                     const int n = opaqueCount();
                     for (long r = 0; r < reps; ++r) {
                         for (int i = 0; i < n; ++i) v.at(static_cast<std::size_t>(i)) = i;
                         clobber();
                     }
                 }});
    c.push_back({"writePtrIndexLocal", [](long reps) {
                     ptr<int> p(kCount);
                     const int n = opaqueCount();
                     for (long r = 0; r < reps; ++r) {
                         for (int i = 0; i < n; ++i) p[i] = i;
                         clobber();
                     }
                 }});
    c.push_back({"writePtrPostIncrement", [](long reps) {
                     ptr<int> start(kCount);
                     const int n = opaqueCount();
                     for (long r = 0; r < reps; ++r) {
                         ptr<int> p(start);
                         for (int i = 0; i < n; ++i) *p++ = i;
                         clobber();
                     }
                 }});
    c.push_back({"writeCallerPostIncrement", [&d](long reps) {
                     for (long r = 0; r < reps; ++r) {
                         callerWrite(*opaque(&d.block), opaqueCount());
                         clobber();
                     }
                 }});
    // Copies and assignment, 64 per repetition so that the loop itself is noise.
    c.push_back({"copySharedPtr", [&d](long reps) {
                     const std::shared_ptr<int[]>* s = opaque(&d.shared);
                     for (long r = 0; r < reps * 64; ++r) {
                         std::shared_ptr<int[]> copy(*s);
                         escape(&copy);
                     }
                 }});
    c.push_back({"copyPtr", [&d](long reps) {
                     const ptr<int>* s = opaque(&d.small);
                     for (long r = 0; r < reps * 64; ++r) {
                         ptr<int> copy(*s);
                         escape(&copy);
                     }
                 }});
    c.push_back({"assignSharedPtr", [&d](long reps) {
                     std::shared_ptr<int[]>* sources[2] = {opaque(&d.shared), opaque(&d.sharedOther)};
                     std::shared_ptr<int[]>& target = *opaque(&d.sharedTarget);
                     for (long r = 0; r < reps * 64; ++r) {
                         target = *sources[r & 1];
                         escape(&target);
                     }
                 }});
    c.push_back({"assignPtr", [&d](long reps) {
                     ptr<int>* sources[2] = {opaque(&d.small), opaque(&d.other)};
                     ptr<int>& target = *opaque(&d.target);
                     for (long r = 0; r < reps * 64; ++r) {
                         target = *sources[r & 1];
                         escape(&target);
                     }
                 }});
    // The standard algorithms over the library's range, beside a vector.
    c.push_back({"sortVector", [](long reps) { programs::vector::sortLoop(opaqueCount(), reps); }});
    c.push_back(
        {"sortVectorChecked", [](long reps) { programs::vector_checked::sortLoop(opaqueCount(), reps); }});
    c.push_back({"sortRange", [](long reps) {
                     ptr<int> p(kCount);
                     const int n = opaqueCount();
                     for (long r = 0; r < reps; ++r) {
                         programs::shuffled(checkedptr::data(p, n), n);
                         const auto all = checkedptr::range(p, n);
                         std::sort(all.begin(), all.end());
                         clobber();
                     }
                 }});
    c.push_back({"searchVector", [](long reps) { programs::vector::searchLoop(kSearched, reps); }});
    c.push_back(
        {"searchVectorChecked", [](long reps) { programs::vector_checked::searchLoop(kSearched, reps); }});
    c.push_back({"searchRange", [](long reps) {
                     static const ptr<int> p = [] {
                         ptr<int> made(kSearched);
                         for (int i = 0; i < kSearched; ++i) made[i] = 2 * i;
                         return made;
                     }();
                     const auto all = checkedptr::range(p, kSearched);
                     const int n = std::max(1, static_cast<int>(opaque(&all)->size()));
                     for (long r = 0; r < reps; ++r) {
                         clobber();
                         int sum = 0;
                         for (int q = 0; q < 256; ++q)
                             sum += static_cast<int>(
                                 std::lower_bound(all.begin(), all.end(), (q * 509) % (2 * n)) - all.begin());
                         keep(sum);
                     }
                 }});
    addPrograms(c);
    return c;
}
#endif

// ---- measuring ---------------------------------------------------------------

using Clock = std::chrono::steady_clock;
using Medians = std::map<std::string, double>;

double seconds(const Case& c, long reps) {
    const Clock::time_point start = Clock::now();
    c.run(reps);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Nanoseconds per repetition, the median of rounds samples of about sample
// seconds each. Each round takes one sample of every case, in a fresh random
// order, so that a change in the machine's load falls on all cases alike.
Medians measure(const std::vector<Case>& all, int rounds, double sample) {
    std::vector<long> reps(all.size());
    for (std::size_t k = 0; k < all.size(); ++k) {
        long n = 1;
        double t = seconds(all[k], n);
        while (t < sample / 4) t = seconds(all[k], n *= 2);
        reps[k] = std::max(1L, static_cast<long>(static_cast<double>(n) * sample / t));
    }
    std::vector<std::vector<double>> samples(all.size());
    std::vector<std::size_t> order(all.size());
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
    std::mt19937 shuffle(12345);
    for (int round = 0; round < rounds; ++round) {
        std::shuffle(order.begin(), order.end(), shuffle);
        for (const std::size_t k : order)
            samples[k].push_back(seconds(all[k], reps[k]) * 1e9 / static_cast<double>(reps[k]));
    }
    Medians m;
    for (std::size_t k = 0; k < all.size(); ++k) {
        std::vector<double>& s = samples[k];
        std::nth_element(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(s.size() / 2), s.end());
        m[all[k].name] = s[s.size() / 2];
    }
    return m;
}

// ---- the table ---------------------------------------------------------------

struct Row {
    std::string label;
    std::string name;
    std::string base;  // empty: the section's baseline
};

struct Section {
    std::string title;
    std::string baseline;  // every ratio of the section is against this case, unless its row names one
    std::vector<Row> rows;
    bool geomean = false;  // a last row with the geometric mean of the others
};

// One row per kernel: its form against another of its forms.
Section programSection(const char* title, const char* form, const char* base) {
    Section s{title, "", {}, true};
    for (const Program& p : programList())
        for (const auto& f : p.forms)
            if (std::strcmp(f.first, form) == 0)
                s.rows.push_back({p.name, caseName(p.name, form), caseName(p.name, base)});
    return s;
}

const std::vector<Section>& sections() {
    static const std::vector<Section> all = {
        programSection("program kernels ported to the library, x the raw program", "ported", "raw"),
        programSection("raw program under AddressSanitizer, x the raw program", "asan", "raw"),
        programSection("`std::vector` form, `-D_GLIBCXX_ASSERTIONS`, x the raw program", "vectorChecked",
                       "raw"),
        programSection("ported program, x the `std::vector` form with `-D_GLIBCXX_ASSERTIONS`", "ported",
                       "vectorChecked"),
        {"sequential read of 4096 ints, x `std::vector::at`",
         "readVectorAt",
         {{"raw pointer `p[i]`", "readRaw", ""},
          {"`std::vector` `operator[]`", "readVectorIndex", ""},
          {"`std::vector` `operator[]`, `-D_GLIBCXX_ASSERTIONS`", "readVectorChecked", ""},
          {"raw pointer `p[i]`, AddressSanitizer", "readRawChecked", "readVectorAtAsanProcess"},
          {"`std::vector::at`, in the AddressSanitizer process", "readVectorAtAsanProcess", ""},
          {"`p[i]`, local `ptr<int>`", "readPtrIndexLocal", ""},
          {"`p[i]` through `ptr<int>&`", "readPtrIndexRef", ""},
          {"`*(p + i)`, local", "readPtrPlus", ""},
          {"`*p`, `++p`, local", "readPtrIncrement", ""},
          {"`p[i]`, caller's `ptr<int>&`", "readCallerIndex", ""},
          {"`*(p + i)`, caller's `ptr<int>&`", "readCallerPlus", ""},
          {"`*p`, `++p`, caller's `ptr<int>&`", "readCallerIncrement", ""}}},
        {"sequential write of 4096 ints, x `std::vector::at` writes",
         "writeVectorAt",
         {{"raw pointer `*q++ = v`", "writeRaw", ""},
          {"`p[i] = v`, local", "writePtrIndexLocal", ""},
          {"`*p++ = v`, local", "writePtrPostIncrement", ""},
          {"`*p++ = v`, caller's `ptr<int>&`", "writeCallerPostIncrement", ""}}},
        {"algorithms, x the same over a `std::vector` with `-D_GLIBCXX_ASSERTIONS`",
         "",
         {{"`std::sort`, 4096 ints, unchecked `std::vector`", "sortVector", "sortVectorChecked"},
          {"`std::sort`, 4096 ints, `checkedptr::range`", "sortRange", "sortVectorChecked"},
          {"`std::lower_bound`, 65536 ints, unchecked `std::vector`", "searchVector", "searchVectorChecked"},
          {"`std::lower_bound`, 65536 ints, `checkedptr::range`", "searchRange", "searchVectorChecked"}}},
        {"copies, x the same with `std::shared_ptr<int[]>`",
         "copySharedPtr",
         {{"`ptr<int>` copy + destruction", "copyPtr", ""},
          {"`ptr<int>` assignment (x `shared_ptr` assignment)", "assignPtr", "assignSharedPtr"}}},
    };
    return all;
}

struct Column {
    std::string label;
    Medians medians;
};

bool ratio(const Medians& m, const std::string& a, const std::string& b, double& r) {
    const auto x = m.find(a), y = m.find(b);
    if (x == m.end() || y == m.end() || y->second <= 0) return false;
    r = x->second / y->second;
    return true;
}

std::string format(double r) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", r);
    return buf;
}

void printTable(const std::vector<Column>& columns) {
    std::printf(
        "\nRatios of medians, each against a baseline of its own build in the same run (lower is faster)\n");
    for (const Section& s : sections()) {
        const bool any = std::any_of(s.rows.begin(), s.rows.end(), [&columns](const Row& r) {
            return std::any_of(columns.begin(), columns.end(),
                               [&r](const Column& c) { return c.medians.count(r.name) != 0; });
        });
        if (!any) continue;
        std::printf("\n| %s |", s.title.c_str());
        for (const Column& c : columns) std::printf(" %s |", c.label.c_str());
        std::printf("\n|---|");
        for (std::size_t i = 0; i < columns.size(); ++i) std::printf("---|");
        std::printf("\n");
        std::vector<double> logs(columns.size());
        std::vector<int> counts(columns.size());
        for (const Row& r : s.rows) {
            const bool ran = std::any_of(columns.begin(), columns.end(),
                                         [&r](const Column& c) { return c.medians.count(r.name) != 0; });
            if (!ran) continue;
            std::printf("| %s |", r.label.c_str());
            for (std::size_t k = 0; k < columns.size(); ++k) {
                double x = 0;
                const bool has = ratio(columns[k].medians, r.name, r.base.empty() ? s.baseline : r.base, x);
                std::printf(" %s |", has ? format(x).c_str() : "-");
                if (has) {
                    logs[k] += std::log(x);
                    ++counts[k];
                }
            }
            std::printf("\n");
        }
        if (!s.geomean) continue;
        std::printf("| geometric mean |");
        for (std::size_t k = 0; k < columns.size(); ++k)
            std::printf(" %s |", counts[k] ? format(std::exp(logs[k] / counts[k])).c_str() : "-");
        std::printf("\n");
    }
}

bool readMedians(const std::string& path, Medians& m) {
    std::ifstream in(path);
    std::string name;
    double ns = 0;
    while (in >> name >> ns) m[name] = ns;
    return !m.empty();
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--table") {
        std::vector<Column> columns;
        for (std::size_t k = 1; k < args.size(); ++k) {
            const std::size_t eq = args[k].find('=');
            Column c{args[k].substr(0, eq), {}};
            if (eq == std::string::npos || !readMedians(args[k].substr(eq + 1), c.medians)) {
                std::fprintf(stderr, "no medians in %s\n", args[k].c_str());
                return 2;
            }
            columns.push_back(std::move(c));
        }
        printTable(columns);
        return 0;
    }
    const bool smoke = !args.empty() && args[0] == "--smoke";
    const bool raw = !args.empty() && args[0] == "--medians";
    if ((!args.empty() && !smoke && !raw) || args.size() > (raw ? 2U : 1U)) {
        std::fprintf(stderr, "usage: %s [--medians [WORD] | --smoke | --table LABEL=FILE...]\n", argv[0]);
        return 2;
    }
    if (!programsAgree()) return 1;
    Data data;
    std::vector<Case> all = cases(data);
    if (args.size() == 2) {
        const std::string& word = args[1];
        all.erase(std::remove_if(all.begin(), all.end(),
                                 [&word](const Case& c) { return c.name.find(word) == std::string::npos; }),
                  all.end());
    }
    const Medians m = smoke ? measure(all, 1, 1e-4) : measure(all, 61, 1.5e-3);
    if (raw) {
        for (const auto& [name, ns] : m) std::printf("%s %.4f\n", name.c_str(), ns);
    } else {
        printTable({{"this build", m}});
    }
    return 0;
}
