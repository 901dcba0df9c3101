// Benchmarks of checked access and pointer copies, each beside the baselines a
// user would otherwise write. Every case is repeated and its median taken; the
// table at the end gives ratios within this one run, never absolute times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "checkedptr/ptr.h"

#if __has_include(<gsl/span>)
#include <gsl/span>
#define CHECKEDPTR_BENCH_GSL 1
#endif
#if __has_include(<boost/smart_ptr/local_shared_ptr.hpp>)
#include <boost/smart_ptr/local_shared_ptr.hpp>
#define CHECKEDPTR_BENCH_BOOST 1
#endif

namespace {

constexpr int kCount = 4096;

// A count the compiler cannot see through, so loops keep their checks.
int opaqueCount() {
    int n = kCount;
    benchmark::DoNotOptimize(n);
    return n;
}

template <class P>
P* opaque(P* p) {
    benchmark::DoNotOptimize(p);
    return p;
}

// ---- sequential read --------------------------------------------------------

// Sums the elements that read(0) to read(n - 1) fetch, once per iteration.
template <class Read>
void sumEach(benchmark::State& state, Read read) {
    const int n = opaqueCount();
    for (auto _ : state) {
        int sum = 0;
        for (int i = 0; i < n; ++i) sum += read(i);
        benchmark::DoNotOptimize(sum);
    }
}

void readRaw(benchmark::State& state) {
    std::vector<int> v(kCount, 1);
    const int* p = opaque(v.data());
    sumEach(state, [p](int i) { return p[i]; });
}

void readVectorIndex(benchmark::State& state) {
    std::vector<int> storage(kCount, 1);
    const std::vector<int>& v = *opaque(&storage);
    sumEach(state, [&v](int i) { return v[static_cast<std::size_t>(i)]; });
}

void readVectorAt(benchmark::State& state) {
    std::vector<int> storage(kCount, 1);
    const std::vector<int>& v = *opaque(&storage);
    sumEach(state, [&v](int i) { return v.at(static_cast<std::size_t>(i)); });
}

#ifdef CHECKEDPTR_BENCH_GSL
void readGslSpan(benchmark::State& state) {
    std::vector<int> storage(kCount, 1);
    const gsl::span<const int> s(opaque(storage.data()), storage.size());
    sumEach(state, [s](int i) { return s[static_cast<std::size_t>(i)]; });
}
#endif

void readPtrIndexLocal(benchmark::State& state) {
    ptr<int> p(kCount);
    sumEach(state, [&p](int i) { return p[i]; });
}

void readPtrIndexRef(benchmark::State& state) {
    ptr<int> storage(kCount);
    ptr<int>& p = *opaque(&storage);  // dynamic type unknown: the virtual accessor
    sumEach(state, [&p](int i) { return p[i]; });
}

void readPtrPlus(benchmark::State& state) {
    ptr<int> p(kCount);
    sumEach(state, [&p](int i) { return *(p + i); });
}

void readPtrIncrement(benchmark::State& state) {
    ptr<int> start(kCount);
    const int n = opaqueCount();
    for (auto _ : state) {
        ptr<int> p(start);
        int sum = 0;
        for (int i = 0; i < n; ++i, ++p) sum += *p;
        benchmark::DoNotOptimize(sum);
    }
}

// ---- sequential write -------------------------------------------------------

void writeRaw(benchmark::State& state) {
    std::vector<int> v(kCount);
    int* const start = opaque(v.data());
    const int n = opaqueCount();
    for (auto _ : state) {
        int* q = start;
        for (int i = 0; i < n; ++i) *q++ = i;
        benchmark::ClobberMemory();
    }
}

void writeVectorAt(benchmark::State& state) {
    std::vector<int> storage(kCount);
    std::vector<int>& v = *opaque(&storage);
    const int n = opaqueCount();
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) v.at(static_cast<std::size_t>(i)) = i;
        benchmark::ClobberMemory();
    }
}

void writePtrPostIncrement(benchmark::State& state) {
    ptr<int> start(kCount);
    const int n = opaqueCount();
    for (auto _ : state) {
        ptr<int> p(start);
        for (int i = 0; i < n; ++i) *p++ = i;
        benchmark::ClobberMemory();
    }
}

// ---- copies and assignment --------------------------------------------------

void copySharedPtr(benchmark::State& state) {
    const std::shared_ptr<int[]> source(new int[16]());
    const std::shared_ptr<int[]>* s = opaque(&source);
    for (auto _ : state) {
        std::shared_ptr<int[]> copy(*s);
        benchmark::DoNotOptimize(copy);
    }
}

#ifdef CHECKEDPTR_BENCH_BOOST
void copyLocalSharedPtr(benchmark::State& state) {
    const boost::local_shared_ptr<int[]> source(new int[16]());
    const boost::local_shared_ptr<int[]>* s = opaque(&source);
    for (auto _ : state) {
        boost::local_shared_ptr<int[]> copy(*s);
        benchmark::DoNotOptimize(copy);
    }
}
#endif

void copyPtr(benchmark::State& state) {
    const ptr<int> source(16);
    const ptr<int>* s = opaque(&source);
    for (auto _ : state) {
        ptr<int> copy(*s);
        benchmark::DoNotOptimize(copy);
    }
}

void assignSharedPtr(benchmark::State& state) {
    std::shared_ptr<int[]> a(new int[16]()), b(new int[16]()), target;
    std::shared_ptr<int[]>* sources[2] = {opaque(&a), opaque(&b)};
    int k = 0;
    for (auto _ : state) {
        target = *sources[k ^= 1];
        benchmark::DoNotOptimize(target);
    }
}

void assignPtr(benchmark::State& state) {
    ptr<int> a(16), b(16), target(0);
    ptr<int>* sources[2] = {opaque(&a), opaque(&b)};
    int k = 0;
    for (auto _ : state) {
        target = *sources[k ^= 1];
        benchmark::DoNotOptimize(target);
    }
}

// ---- the table --------------------------------------------------------------

// Keeps the median of every case for the ratio table.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    MedianReporter() : ConsoleReporter(OO_None) {}
    std::map<std::string, double> medians;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name == "median")
                medians[r.run_name.function_name] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

struct Row {
    const char* label;
    const char* name;
};
struct Column {
    const char* label;
    const char* baseline;
};

using Medians = std::map<std::string, double>;

std::string ratio(const Medians& m, const std::string& a, const std::string& b) {
    const auto x = m.find(a), y = m.find(b);
    if (x == m.end() || y == m.end() || y->second <= 0) return "-";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", x->second / y->second);
    return buf;
}

// One markdown table: a row per case that ran, a column per baseline.
void table(const Medians& m, const std::string& title, const std::vector<Row>& rows,
           const std::vector<Column>& columns) {
    std::printf("\n| %s |", title.c_str());
    for (const Column& c : columns) std::printf(" x %s |", c.label);
    std::printf("\n|---|");
    for (std::size_t i = 0; i < columns.size(); ++i) std::printf("---|");
    std::printf("\n");
    for (const Row& r : rows) {
        if (!m.count(r.name)) continue;
        std::printf("| %s |", r.label);
        for (const Column& c : columns) std::printf(" %s |", ratio(m, r.name, c.baseline).c_str());
        std::printf("\n");
    }
}

void printTable(const Medians& m) {
    const std::string count = std::to_string(kCount);
    std::printf("\nRatios of medians (lower is faster)\n");
    table(m, "sequential read of " + count + " ints",
          {{"raw pointer `p[i]`", "readRaw"},
           {"`std::vector` `operator[]`", "readVectorIndex"},
           {"`std::vector::at`", "readVectorAt"},
           {"`gsl::span` `operator[]`", "readGslSpan"},
           {"`ptr<int>` `p[i]`, local", "readPtrIndexLocal"},
           {"`ptr<int>` `p[i]` through `ptr<int>&`", "readPtrIndexRef"},
           {"`ptr<int>` `*(p + i)`", "readPtrPlus"},
           {"`ptr<int>` `*p`, `++p`", "readPtrIncrement"}},
          {{"raw pointer", "readRaw"}, {"vector[]", "readVectorIndex"}, {"vector::at", "readVectorAt"}});
    table(m, "sequential write of " + count + " ints",
          {{"raw pointer `*q++ = v`", "writeRaw"},
           {"`std::vector::at`", "writeVectorAt"},
           {"`ptr<int>` `*p++ = v`", "writePtrPostIncrement"}},
          {{"raw pointer", "writeRaw"}, {"vector::at", "writeVectorAt"}});
    table(m, "copy + destruction",
          {{"`std::shared_ptr<int[]>`", "copySharedPtr"},
           {"`boost::local_shared_ptr<int[]>`", "copyLocalSharedPtr"},
           {"`ptr<int>`", "copyPtr"}},
          {{"`std::shared_ptr<int[]>`", "copySharedPtr"}});
    table(m, "assignment", {{"`std::shared_ptr<int[]>`", "assignSharedPtr"}, {"`ptr<int>`", "assignPtr"}},
          {{"`std::shared_ptr<int[]>`", "assignSharedPtr"}});
    struct Target {
        const char* what;
        const char* name;
        const char* base;
        double most;
    };
    const Target targets[] = {
        {"p[i] local <= 2.0 x vector::at", "readPtrIndexLocal", "readVectorAt", 2.0},
        {"p[i] through ptr<int>& <= 2.5 x vector::at", "readPtrIndexRef", "readVectorAt", 2.5},
        {"*(p + i) <= 3.5 x vector::at", "readPtrPlus", "readVectorAt", 3.5},
        {"copy + destruction <= 0.25 x shared_ptr<int[]>", "copyPtr", "copySharedPtr", 0.25},
    };
    std::printf("\n| target | ratio | met |\n|---|---|---|\n");
    for (const Target& t : targets) {
        const auto x = m.find(t.name), y = m.find(t.base);
        if (x == m.end() || y == m.end()) continue;
        const double r = x->second / y->second;  // unrounded, so the verdict is exact
        std::printf("| %s | %.3f | %s |\n", t.what, r, r <= t.most ? "yes" : "NO");
    }
}

}  // namespace

#define CASE(fn) BENCHMARK(fn)->Repetitions(25)->ReportAggregatesOnly(true)->MinTime(0.03)
CASE(readRaw);
CASE(readVectorIndex);
CASE(readVectorAt);
#ifdef CHECKEDPTR_BENCH_GSL
CASE(readGslSpan);
#endif
CASE(readPtrIndexLocal);
CASE(readPtrIndexRef);
CASE(readPtrPlus);
CASE(readPtrIncrement);
CASE(writeRaw);
CASE(writeVectorAt);
CASE(writePtrPostIncrement);
CASE(copySharedPtr);
#ifdef CHECKEDPTR_BENCH_BOOST
CASE(copyLocalSharedPtr);
#endif
CASE(copyPtr);
CASE(assignSharedPtr);
CASE(assignPtr);

int main(int argc, char** argv) {
    // Repetitions of all cases are interleaved at random, so that a change in
    // the machine's load falls on baselines and candidates alike.
    std::vector<char*> args(argv, argv + argc);
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    argc = static_cast<int>(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printTable(reporter.medians);
    benchmark::Shutdown();
    return 0;
}
