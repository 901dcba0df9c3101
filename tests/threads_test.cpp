// CHECKEDPTR_THREADS: eight threads share blocks, make and drop their own, and
// fail accesses, all at once. Counts, byte counters and the violation count are
// exact afterwards, every diagnostic line is whole, and each thread's writes
// into the dummy stay its own. Built with ThreadSanitizer too, where it must
// run without a report (built with THREADS_TEST_WITHOUT_MODE, it races).
#if !defined(THREADS_TEST_WITHOUT_MODE)
#define CHECKEDPTR_THREADS
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <numeric>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "checkedptr/range.h"
#include "handles_probe.h"
#include "support.h"

#if defined(__SANITIZE_ADDRESS__)
#define THREADS_TEST_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define THREADS_TEST_LEAK_CHECK 1
#endif
#endif
#if defined(THREADS_TEST_LEAK_CHECK)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using testing_support::blockBytes;
using testing_support::CoutCapture;
using testing_support::stateOf;

constexpr int kThreads = 8;
constexpr int kRounds = 10000;
constexpr int kFailuresPerRound = 3;

struct Rec {
    int id = 0;
    ptr<int> data = nullptr;
};

// Runs one violation at a time, so a plain counter is enough.
long handled = 0;
void countAndPrint(const checkedptr::violation& v) {
    ++handled;
    checkedptr::default_violation_handler(v);
}

TEST(Threads, SharedBlocksFromEightThreads) {
    ptr<int> shared(64);
    sptr<Rec> records(kThreads);
    ptr<ptr<int>> nested(kThreads);
    for (int t = 0; t < kThreads; ++t) records[t].data = shared;
    const ptr<ptr<int>>& constNested = nested;
    (void)constNested[0];  // makes the shared by-value dummy, which holds a block of one for good
    const int intBytes = RCobj<int>::allocBytes;
    const int recBytes = RCobj<Rec>::allocBytes;
    const int nestedBytes = RCobj<ptr<int>>::allocBytes;
    const std::uint64_t violationsBefore = checkedptr::violation_count();
    const checkedptr::violation_handler original = checkedptr::set_violation_handler(countAndPrint);
    handled = 0;

    std::atomic<int> foreignDummyWrites{0};
    std::atomic<bool> stop{false};
    std::string out;
    {
        CoutCapture cap;
        std::vector<std::thread> threads;
        threads.reserve(kThreads);
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kRounds; ++i) {
                    // Share: copies, assignments, moves and destructions of
                    // pointers into the blocks every thread uses.
                    ptr<int> a = shared + (i % 64);
                    ptr<int> b = records[t].data;
                    b = a;
                    ptr<int> c(std::move(a));
                    sptr<Rec> r = records;
                    r += t;
                    r->data = c;
                    ptr<ptr<int>> n = nested;
                    n[t] = b;
                    // Own: blocks made, resized and dropped by this thread alone.
                    ptr<int> own(1 + i % 5);
                    own.reSize(1 + (i + t) % 7);
                    own[0] = i;
                    // Fail: by reference into this thread's dummy, which no other
                    // thread writes; by value through the shared const dummy.
                    own[100] = t * kRounds + i;
                    if (own[-5] != t * kRounds + i) ++foreignDummyWrites;
                    const ptr<int> fromDummy = constNested[kThreads + t];
                    (void)fromDummy;
                }
            });
        }
        // A thread that reads and sets the violation state while the others fail.
        std::thread watcher([&] {
            while (!stop.load()) {
                (void)checkedptr::violation_count();
                checkedptr::set_violation_action(checkedptr::violation_action::continue_);
                std::this_thread::yield();
            }
        });
        for (std::thread& th : threads) th.join();
        stop = true;
        watcher.join();
        out = cap.take();
    }
    checkedptr::set_violation_handler(original);

    const long failures = static_cast<long>(kThreads) * kRounds * kFailuresPerRound;
    EXPECT_EQ(checkedptr::violation_count() - violationsBefore, static_cast<std::uint64_t>(failures));
    EXPECT_EQ(handled, failures);
    EXPECT_EQ(foreignDummyWrites.load(), 0) << "a thread read another thread's write in its dummy";

    // Every line whole: nothing but the two diagnostics, as many as there were failures.
    std::istringstream lines(out);
    long range = 0, other = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line == "  pointer dereference out of range")
            ++range;
        else
            ++other;
    }
    EXPECT_EQ(range, failures);
    EXPECT_EQ(other, 0) << out.substr(0, 2000);

    // Counts and counters exact: the threads' own blocks and their dummies are
    // gone, the shared blocks hold what the last writes left.
    EXPECT_EQ(stateOf(shared).refCnt, 1 + 2 * kThreads);  // records[t].data and nested[t]
    EXPECT_EQ(stateOf(records).refCnt, 1);
    EXPECT_EQ(stateOf(nested).refCnt, 1);
    EXPECT_EQ(RCobj<Rec>::allocBytes, recBytes);
    EXPECT_EQ(RCobj<ptr<int>>::allocBytes, nestedBytes);
    // nested's elements gave up their blocks of one for positions in shared;
    // each thread's dummy gave its block back when the thread ended.
    EXPECT_EQ(RCobj<int>::allocBytes, intBytes - kThreads * blockBytes<int>(1));
}

// Eight threads grow and shrink blocks of their own, keeping a position in each
// storage they leave, while all of them release storage into the one
// quarantine: every kept position stays caught.
std::atomic<long> staleCaught{0};
void countStale(const checkedptr::violation& v) {
    if (v.kind == checkedptr::violation_kind::out_of_range) ++staleCaught;
}

TEST(Threads, StalePositionsStayCaughtWhileEightThreadsReleaseStorage) {
    constexpr int kKept = 300;
    const checkedptr::violation_handler original = checkedptr::set_violation_handler(countStale);
    staleCaught = 0;
    std::atomic<long> readsOfLiveElements{0};
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &readsOfLiveElements] {
            const int sizes[] = {8, 64, 16, 128, 8, 32, 4, 96};
            ptr<int> a(8, t + 1);
            std::vector<ptr<int>> kept;
            kept.reserve(kKept);
            for (int round = 0; round < kKept; ++round) {
                kept.push_back(a + 2);
                const int n = sizes[(round + t) % 8];
                a.reSize(n);
                for (int i = 0; i < n; ++i) a[i] = t + 1;
            }
            for (const ptr<int>& k : kept)
                if (static_cast<const ptr<int>&>(k)[0] == t + 1) ++readsOfLiveElements;
        });
    }
    for (std::thread& th : threads) th.join();
    checkedptr::set_violation_handler(original);
    EXPECT_EQ(staleCaught.load(), static_cast<long>(kThreads) * kKept);
    EXPECT_EQ(readsOfLiveElements.load(), 0);
}

// A thread_local made before its thread's first access is destroyed after the
// thread's own dummy, so a failed write from its destructor goes into a second
// dummy. That one outlives the thread, and what was written into it must stay
// reachable: no leak per thread that ends so.
std::atomic<int> lateWritesKept{0};
struct WritesLate {
    WritesLate() = default;
    WritesLate(const WritesLate&) = delete;
    WritesLate& operator=(const WritesLate&) = delete;
    ~WritesLate() {
        ptr<std::string> none = nullptr;
        none[0] = std::string(1000, 'x');
        if (none[0] == std::string(1000, 'x')) ++lateWritesKept;
    }
};

TEST(Threads, WritesAfterAThreadsDummyIsGoneStayReachable) {
    constexpr int kLateThreads = 16;
    const std::uint64_t violationsBefore = checkedptr::violation_count();
    lateWritesKept = 0;
    std::string out;
    {
        CoutCapture cap;
        for (int t = 0; t < kLateThreads; ++t) {
            std::thread([] {
                static thread_local const WritesLate late;
                (void)late;
                ptr<std::string> q(1);
                q[4] = "the first failed access makes this thread's dummy";
            }).join();
        }
        out = cap.take();
    }
    EXPECT_EQ(checkedptr::violation_count() - violationsBefore, 3U * kLateThreads);
    EXPECT_EQ(lateWritesKept.load(), kLateThreads) << "a second dummy did not hold what was written into it";
    std::string expected;
    for (int t = 0; t < kLateThreads; ++t)
        expected +=
            "  pointer dereference out of range\n  dereferencing null pointer\n  dereferencing null "
            "pointer\n";
    EXPECT_EQ(out, expected);
#if defined(THREADS_TEST_LEAK_CHECK)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "what a thread wrote into its second dummy leaked";
#endif
}

}  // namespace

namespace {

// Each thread's failed data() gets a stand-in of its own: eight threads write
// into theirs at once and each reads back only what it wrote, and every
// stand-in reads as zeros when it is handed out again. A race between them is
// what ThreadSanitizer looks for here.
TEST(Threads, EachThreadWritesIntoAStandInOfItsOwn) {
    constexpr int kElements = 256;
    const ptr<int> none = nullptr;
    const std::uint64_t violationsBefore = checkedptr::violation_count();
    std::atomic<int> wrong{0};
    {
        CoutCapture cap;
        std::vector<std::thread> threads;
        threads.reserve(kThreads);
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&none, &wrong, t] {
                for (int round = 0; round < 100; ++round) {
                    int* const mine = checkedptr::data(none, kElements);
                    for (int i = 0; i < kElements; ++i)
                        if (mine[i] != 0) ++wrong;
                    for (int i = 0; i < kElements; ++i) mine[i] = t;
                    std::this_thread::yield();
                    for (int i = 0; i < kElements; ++i)
                        if (mine[i] != t) ++wrong;
                }
            });
        }
        for (std::thread& th : threads) th.join();
        (void)cap.take();
    }
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(checkedptr::violation_count() - violationsBefore, 100U * kThreads);
#if defined(THREADS_TEST_LEAK_CHECK)
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "a thread's stand-in outlived it";
#endif
}

}  // namespace

namespace {

// Elements of ranges that only the next test makes.
struct Tally {
    long n;
};

// Each thread keeps free handles of its own: another thread that makes and
// ends many ranges at once leaves this thread's next handle where it was, and
// the handles a thread kept are there for the next thread once it has exited.
TEST(Threads, EachThreadKeepsHandlesOfItsOwn) {
    using handles = checkedptr::detail::handles_probe<Tally>;
    ptr<Tally> block(4);
    for (int i = 0; i < 4; ++i) block[i].n = i + 1;
    { const auto warm = checkedptr::range(block, 4); }
    const auto* const mine = handles::nextFree();
    const auto* keptByFirst = mine;
    long wrong = 0;
    std::thread first([&] {
        // More ranges at once than a thread keeps handles for, so that some
        // go back to the shared list while the thread runs.
        std::vector<std::pair<checkedptr::checked_range<Tally>, long>> held;
        for (int round = 0; round < 300; ++round) {
            const int from = round % 4;
            held.emplace_back(checkedptr::range(block + from, 4 - from), (4 + from + 1) * (4 - from) / 2);
            if (round % 3 == 0) held.erase(held.begin());
        }
        for (const auto& [r, sum] : held) {
            long got = 0;
            for (const Tally& t : r) got += t.n;
            if (got != sum) ++wrong;
        }
        held.clear();
        keptByFirst = handles::nextFree();
    });
    first.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(handles::nextFree(), mine) << "the other thread's ranges took none of this thread's handles";
    const auto* nextOfSecond = mine;
    std::thread second([&] { nextOfSecond = handles::nextFree(); });
    second.join();
    EXPECT_EQ(nextOfSecond, keptByFirst) << "the first thread's handles went back when it exited";
}

std::atomic<long> endedReports{0}, otherReports{0};
void countEnded(const checkedptr::violation& v) {
    ++(v.kind == checkedptr::violation_kind::range_ended ? endedReports : otherReports);
}

// One thread walks a handle through its last generations, a range after
// another, while this thread reads through an iterator of the handle's first
// range: every read reports the range ended, none reaches the ranges the
// handle serves meanwhile, and once the handle is retired no range of either
// thread takes it again.
TEST(Threads, AHandleRetiresWhileAnotherThreadReadsItsStaleIterator) {
    using handles = checkedptr::detail::handles_probe<Tally>;
    using keys = checkedptr::detail::range_keys;
    ptr<Tally> block(4);
    for (int i = 0; i < 4; ++i) block[i].n = i + 1;
    checkedptr::checked_iterator<Tally> stale;
    const handles::handle* walked = nullptr;
    std::atomic<bool> ready{false}, retired{false};
    std::uint64_t misplaced = 0, wrong = 0, walk = 0;
    std::thread walker([&] {
        { const auto warm = checkedptr::range(block, 4); }
        const auto* const h = handles::nextFree();
        walked = h;
        handles::setGeneration(h, handles::lastGeneration - 2000);
        stale = checkedptr::range(block, 4).begin() + 1;
        walk = handles::lastGeneration - (h->tag & keys::generations) + 1;
        ready = true;
        for (std::uint64_t round = 0; round < walk + 100; ++round) {
            const bool mine = handles::nextFree() == h;
            if (mine != (round < walk)) ++misplaced;
            const auto r = checkedptr::range(block + static_cast<int>(round % 2), 2);
            if (r.begin()[1].n != static_cast<long>(round % 2) + 2) ++wrong;
        }
        retired = true;
    });
    while (!ready) std::this_thread::yield();
    long reads = 0, sum = 0;
    endedReports = otherReports = 0;
    {
        const testing_support::HandlerScope scope(countEnded);
        while (!retired) {
            sum += (*stale).n;
            ++reads;
        }
        walker.join();
        sum += stale[0].n;
        ++reads;
    }
    EXPECT_EQ(walk, 2000U) << "the first range moved the handle on by one generation";
    EXPECT_EQ(misplaced, 0U);
    EXPECT_EQ(wrong, 0U);
    EXPECT_EQ(sum, 0);
    EXPECT_EQ(endedReports.load(), reads);
    EXPECT_EQ(otherReports.load(), 0);
    std::vector<checkedptr::checked_range<Tally>> later;
    for (int round = 0; round < 200; ++round) {
        EXPECT_NE(handles::nextFree(), walked);
        later.push_back(checkedptr::range(block, 4));
    }
}

// Eight threads make, copy, convert and end ranges over one block while they
// read through iterators of a range the main thread holds: the handles change
// hands between threads without a race, every sum is exact, the block's count
// comes back, and an iterator of a range that a thread ended reports in the
// thread that joined it.
TEST(Threads, RangesAndTheirHandlesAcrossEightThreads) {
    constexpr int kElements = 256;
    constexpr int kRangeRounds = 2000;
    ptr<int> shared(kElements);
    for (int i = 0; i < kElements; ++i) shared[i] = i;
    const auto held = checkedptr::range(shared, kElements);
    const long whole = static_cast<long>(kElements) * (kElements - 1) / 2;
    std::atomic<long> wrong{0};
    std::vector<checkedptr::checked_iterator<int>> ended(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const auto first = held.begin();
            for (int round = 0; round < kRangeRounds; ++round) {
                const int at = (round * 7 + t) % (kElements - 8);
                const auto own = checkedptr::range(shared + at, 8);
                const auto copy = own;
                const checkedptr::checked_range<const int> view = copy;
                long sum = 0;
                for (const int x : view) sum += x;
                if (sum != 8L * at + 28) ++wrong;
                if (first[at] != at || *(own.end() - 1) != at + 7) ++wrong;
                if (round % 64 == 0 && std::accumulate(held.begin(), held.end(), 0L) != whole) ++wrong;
            }
            ended[t] = checkedptr::range(shared, kElements).begin() + t;
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(stateOf(shared).refCnt, 2);  // shared, and held's handle
    CoutCapture cap;
    for (const auto& e : ended) EXPECT_EQ(*e, 0);
    std::string expected;
    for (int t = 0; t < kThreads; ++t) expected += "  access through an iterator of a range that has ended\n";
    EXPECT_EQ(cap.take(), expected);
}

}  // namespace
