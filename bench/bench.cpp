// Benchmarks of checked access and pointer copies, each beside the baselines a
// user would otherwise write. Every case is sampled many times, with the samples
// of all cases interleaved at random, and its median taken; tables give ratios
// within one run of one build, never absolute times.
//
// The harness is its own, with nothing beyond the standard library, so that the
// same code measures every compiler and data model the library targets.
//
//   checkedptr_bench                 measure, print this build's table
//   checkedptr_bench --medians       measure, print "case nanoseconds" lines
//   checkedptr_bench --smoke         one quick round, this build's table
//   checkedptr_bench --table L=F...  no measuring: one table, a column per file
//                                    of medians F, labelled L
#if defined(__GNUC__) && !defined(__clang__)
// g++ would move parts of some loops into a cold section, where their speed then
// depends on where that lands; one piece per function keeps the ratios stable.
#pragma GCC optimize("no-reorder-blocks-and-partition")
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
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
#include "peers.h"

#define CHECKEDPTR_BENCH_NOINLINE __attribute__((noinline))

namespace {

constexpr int kCount = 4096;

// ---- keeping the compiler honest -------------------------------------------

// A value the compiler must compute. Taken by value: an operand in memory would
// keep the caller's accumulator in memory too, and slow the loop that fills it.
void keep(int v) { __asm__ __volatile__("" : : "r"(v)); }

// An object the compiler must build in memory, since anything may read it here.
void escape(const void* p) { __asm__ __volatile__("" : : "r"(p) : "memory"); }

// Every store so far must have happened.
void clobber() { __asm__ __volatile__("" : : : "memory"); }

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
    const char* name;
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

// Data that every case keeps for the whole run.
struct Data {
    std::vector<int> values = std::vector<int>(kCount, 1);
    std::vector<int> written = std::vector<int>(kCount);
    ptr<int> block = ptr<int>(kCount);
    ptr<int> small = ptr<int>(16), other = ptr<int>(16), target = ptr<int>(0);
    std::shared_ptr<int[]> shared{new int[16]()}, sharedOther{new int[16]()}, sharedTarget;
};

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
    c.push_back({"readRawChecked",
                 [&d](long reps) { peers::sumRawChecked(opaque(d.values.data()), opaqueCount(), reps); }});
    c.push_back({"readVectorAt", [&d](long reps) {
                     const std::vector<int>& v = *opaque(&d.values);
                     sumEach(reps, [&v](int i) { return v.at(static_cast<std::size_t>(i)); });
                 }});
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
    return c;
}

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
    const char* label;
    const char* name;
};

struct Section {
    const char* title;
    const char* baseline;  // every ratio of the section is against this case
    std::vector<Row> rows;
};

const std::vector<Section>& sections() {
    static const std::vector<Section> all = {
        {"sequential read of 4096 ints, x `std::vector::at`",
         "readVectorAt",
         {{"raw pointer `p[i]`", "readRaw"},
          {"`std::vector` `operator[]`", "readVectorIndex"},
          {"`std::vector` `operator[]`, `-D_GLIBCXX_ASSERTIONS`", "readVectorChecked"},
          {"raw pointer `p[i]`, AddressSanitizer", "readRawChecked"},
          {"`p[i]`, local `ptr<int>`", "readPtrIndexLocal"},
          {"`p[i]` through `ptr<int>&`", "readPtrIndexRef"},
          {"`*(p + i)`, local", "readPtrPlus"},
          {"`*p`, `++p`, local", "readPtrIncrement"},
          {"`p[i]`, caller's `ptr<int>&`", "readCallerIndex"},
          {"`*(p + i)`, caller's `ptr<int>&`", "readCallerPlus"},
          {"`*p`, `++p`, caller's `ptr<int>&`", "readCallerIncrement"}}},
        {"sequential write of 4096 ints, x `std::vector::at` writes",
         "writeVectorAt",
         {{"raw pointer `*q++ = v`", "writeRaw"},
          {"`p[i] = v`, local", "writePtrIndexLocal"},
          {"`*p++ = v`, local", "writePtrPostIncrement"},
          {"`*p++ = v`, caller's `ptr<int>&`", "writeCallerPostIncrement"}}},
        {"copies, x the same with `std::shared_ptr<int[]>`",
         "copySharedPtr",
         {{"`ptr<int>` copy + destruction", "copyPtr"},
          {"`ptr<int>` assignment (x `shared_ptr` assignment)", "assignPtr"}}},
    };
    return all;
}

// The baseline of a row, when it is not its section's.
const char* baselineOf(const Section& s, const Row& r) {
    return std::strcmp(r.name, "assignPtr") == 0 ? "assignSharedPtr" : s.baseline;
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

std::string cell(const Medians& m, const std::string& a, const std::string& b) {
    double r = 0;
    if (!ratio(m, a, b, r)) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", r);
    return buf;
}

// The goals each build is held to; a column whose label names none has none.
struct Target {
    const char* column;
    const char* what;
    const char* name;
    const char* base;
    double most;
};

const Target kTargets[] = {
    {"g++", "`p[i]` local <= 1.8 x at", "readPtrIndexLocal", "readVectorAt", 1.8},
    {"g++", "`p[i]` through `ptr<int>&` <= 2.9 x at", "readPtrIndexRef", "readVectorAt", 2.9},
    {"g++", "`*p`, `++p` <= 1.4 x at", "readPtrIncrement", "readVectorAt", 1.4},
    {"g++ -m32", "`p[i]` local <= 3.0 x at", "readPtrIndexLocal", "readVectorAt", 3.0},
    {"g++ -m32", "`p[i]` through `ptr<int>&` <= 3.5 x at", "readPtrIndexRef", "readVectorAt", 3.5},
    {"g++ -m32", "`*p`, `++p` <= 3.0 x at", "readPtrIncrement", "readVectorAt", 3.0},
    {"clang++", "`p[i]` local <= 1.8 x at", "readPtrIndexLocal", "readVectorAt", 1.8},
    {"g++ fail-fast", "`p[i]` local <= 1.3 x at", "readPtrIndexLocal", "readVectorAt", 1.3},
    {"g++ fail-fast", "`p[i] = v` local <= 1.3 x at writes", "writePtrIndexLocal", "writeVectorAt", 1.3},
    {"g++ fail-fast", "`*p`, `++p` <= 1.3 x at", "readPtrIncrement", "readVectorAt", 1.3},
    {"g++ fail-fast", "`*(p + i)` <= 2.0 x at", "readPtrPlus", "readVectorAt", 2.0},
    {"g++ -m32 fail-fast", "`p[i]` local <= 1.3 x at", "readPtrIndexLocal", "readVectorAt", 1.3},
    {"g++ -m32 fail-fast", "`p[i] = v` local <= 1.3 x at writes", "writePtrIndexLocal", "writeVectorAt", 1.3},
    {"g++ -m32 fail-fast", "`*p`, `++p` <= 1.3 x at", "readPtrIncrement", "readVectorAt", 1.3},
    {"g++ -m32 fail-fast", "`*(p + i)` <= 2.0 x at", "readPtrPlus", "readVectorAt", 2.0},
    {"clang++ fail-fast", "`p[i]` local <= 1.3 x at", "readPtrIndexLocal", "readVectorAt", 1.3},
    {"clang++ fail-fast", "`p[i] = v` local <= 1.3 x at writes", "writePtrIndexLocal", "writeVectorAt", 1.3},
    {"clang++ fail-fast", "`*p`, `++p` <= 1.3 x at", "readPtrIncrement", "readVectorAt", 1.3},
    {"clang++ fail-fast", "`*(p + i)` <= 2.0 x at", "readPtrPlus", "readVectorAt", 2.0},
};

void printTable(const std::vector<Column>& columns) {
    std::printf("\nRatios of medians, each against its own build's baseline (lower is faster)\n");
    for (const Section& s : sections()) {
        std::printf("\n| %s |", s.title);
        for (const Column& c : columns) std::printf(" %s |", c.label.c_str());
        std::printf("\n|---|");
        for (std::size_t i = 0; i < columns.size(); ++i) std::printf("---|");
        std::printf("\n");
        for (const Row& r : s.rows) {
            const bool ran = std::any_of(columns.begin(), columns.end(),
                                         [&r](const Column& c) { return c.medians.count(r.name) != 0; });
            if (!ran) continue;
            std::printf("| %s |", r.label);
            for (const Column& c : columns)
                std::printf(" %s |", cell(c.medians, r.name, baselineOf(s, r)).c_str());
            std::printf("\n");
        }
    }
    bool header = false;
    for (const Target& t : kTargets) {
        for (const Column& c : columns) {
            double r = 0;
            if (c.label != t.column || !ratio(c.medians, t.name, t.base, r)) continue;
            if (!header) std::printf("\n| build | target | ratio | met |\n|---|---|---|---|\n");
            header = true;
            // Unrounded, so that the verdict is exact.
            std::printf("| %s | %s | %.3f | %s |\n", t.column, t.what, r, r <= t.most ? "yes" : "NO");
        }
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
    if (!args.empty() && !smoke && !raw) {
        std::fprintf(stderr, "usage: %s [--medians | --smoke | --table LABEL=FILE...]\n", argv[0]);
        return 2;
    }
    Data data;
    const Medians m = smoke ? measure(cases(data), 1, 1e-4) : measure(cases(data), 61, 1.5e-3);
    if (raw) {
        for (const auto& [name, ns] : m) std::printf("%s %.4f\n", name.c_str(), ns);
    } else {
        printTable({{"this build", m}});
    }
    return 0;
}
