// The block: construction, resizing, accounting and the trace lines it prints.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "checkedptr/ptr.h"
#include "support.h"

using testing_support::blockBytes;
using testing_support::CoutCapture;
using testing_support::inChild;
using testing_support::TraceOn;

namespace {

// Counts live objects, so that leaks and double destruction show without tools.
struct Tally {
    static int live;
    int value = 0;
    Tally() { ++live; }
    Tally(const Tally& o) : value(o.value) { ++live; }
    Tally& operator=(const Tally&) = default;
    ~Tally() { --live; }
};
int Tally::live = 0;

std::string lines(int n) { return "  " + std::to_string(n) + " remaining RCobj bytes allocated\n"; }
std::string suicide(int n) { return "\n  RCobj committing suicide\n" + lines(n); }
const std::string pointerLine = "  0 remaining ptr bytes allocated\n";

TEST(Block, ConstructionChargesTheElementsOnly) {
    struct Case {
        int n, max;
    };
    for (const Case c : {Case{3, 3}, Case{1, 1}, Case{0, 0}, Case{-2, 0}}) {
        SCOPED_TRACE(c.n);
        const int before = RCobj<int>::allocBytes;
        {
            CoutCapture cap;
            RCobj<int> b(c.n);
            EXPECT_EQ(b._max, c.max);
            EXPECT_EQ(b.array != nullptr, c.max > 0);
            EXPECT_EQ(b.refCnt, 0);
            EXPECT_EQ(RCobj<int>::allocBytes - before, c.max * static_cast<int>(sizeof(int)));
            EXPECT_EQ(cap.take(), "");
        }
        EXPECT_EQ(RCobj<int>::allocBytes, before);
    }
}

TEST(Block, ElementsStartValueInitialised) {
    RCobj<int> ints(4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(ints.array[i], 0);
    const int before = Tally::live;
    {
        RCobj<Tally> t(5);
        EXPECT_EQ(Tally::live - before, 5);
    }
    EXPECT_EQ(Tally::live, before);
}

TEST(Block, ResizeKeepsLeadingElementsAndAccounts) {
    struct Case {
        int from, to, result, max;
    };
    const Case cases[] = {
        {1, 3, 1, 3},  {10, 4, 1, 4}, {3, 3, 1, 3},  {5, 0, 0, 0},
        {5, -1, 0, 0}, {0, 0, 1, 0},  {0, -1, 0, 0}, {0, 5, 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        const int base = RCobj<Tally>::allocBytes;
        const int liveBase = Tally::live;
        {
            RCobj<Tally> b(c.from);
            for (int i = 0; i < b._max; ++i) b.array[i].value = 100 + i;
            Tally* const old = b.array;
            EXPECT_EQ(b.reSize(c.to), c.result);
            EXPECT_EQ(b._max, c.max);
            EXPECT_EQ(b.array != nullptr, c.max > 0);
            if (c.to == c.from) {
                EXPECT_EQ(b.array, old);
            }
            EXPECT_EQ(RCobj<Tally>::allocBytes - base, c.max * static_cast<int>(sizeof(Tally)));
            EXPECT_EQ(Tally::live - liveBase, c.max);
            const int kept = c.from < c.max ? c.from : c.max;
            for (int i = 0; i < kept; ++i) EXPECT_EQ(b.array[i].value, 100 + i);
            for (int i = kept; i < c.max; ++i) EXPECT_EQ(b.array[i].value, 0);
            EXPECT_EQ(b.refCnt, 0);
        }
        EXPECT_EQ(RCobj<Tally>::allocBytes, base);
        EXPECT_EQ(Tally::live, liveBase);
    }
}

TEST(Block, ResizeOfAnEmptiedBlockGivesItStorageAgain) {
    const int base = RCobj<int>::allocBytes;
    RCobj<int> b(5);
    EXPECT_EQ(b.reSize(0), 0);
    EXPECT_EQ(b.reSize(0), 1);
    EXPECT_EQ(b.reSize(-1), 0);
    EXPECT_EQ(b.reSize(5), 1);
    EXPECT_EQ(RCobj<int>::allocBytes - base, 5 * static_cast<int>(sizeof(int)));
}

// Its constructor leaves the bytes alone, so a large block costs address space
// but no memory.
struct Megabyte {
    char bytes[1 << 20];
    Megabyte() {}  // NOLINT(modernize-use-equals-default): must not zero the bytes
};

// A block whose byte size does not fit in an int: the counter wraps like the
// unsigned arithmetic it is computed in, instead of overflowing an int, and is
// back where it was when the block goes.
TEST(Block, CountersPastTheIntRangeStayDefined) {
    if (sizeof(void*) < 8) GTEST_SKIP() << "needs a 64-bit address space";
    const int base = RCobj<Megabyte>::allocBytes;
    {
        ptr<Megabyte> p(2100);  // 2.2 GB
        const auto want = static_cast<std::uint32_t>(static_cast<std::int64_t>(base) +
                                                     2100LL * static_cast<std::int64_t>(sizeof(Megabyte)) +
                                                     static_cast<std::int64_t>(sizeof(RCobj<Megabyte>)));
        EXPECT_EQ(static_cast<std::uint32_t>(RCobj<Megabyte>::allocBytes), want);
        EXPECT_LT(RCobj<Megabyte>::allocBytes, base);  // wrapped past the int range
    }
    EXPECT_EQ(RCobj<Megabyte>::allocBytes, base);
}

TEST(Block, LastReleaseOfATracedBlockPrintsThreeLines) {
    TraceOn<double> on;
    const int base = RCobj<double>::allocBytes;
    CoutCapture cap;
    {
        ptr<double> p(4);
        EXPECT_EQ(RCobj<double>::allocBytes - base, blockBytes<double>(4));
        {
            ptr<double> q(p);  // a release that leaves a reference prints nothing
        }
        EXPECT_EQ(cap.take(), pointerLine);
    }
    EXPECT_EQ(cap.take(), suicide(base + 4 * static_cast<int>(sizeof(double))) + lines(base) + pointerLine);
    EXPECT_EQ(RCobj<double>::allocBytes, base);
}

TEST(Block, UntracedBlocksPrintNothingButStillCount) {
    const int base = RCobj<double>::allocBytes;
    CoutCapture cap;
    {
        ptr<double> p(3);
        ptr<double> q(p);
        EXPECT_EQ(RCobj<double>::allocBytes - base, blockBytes<double>(3));
    }
    EXPECT_EQ(cap.take(), "");
    EXPECT_EQ(RCobj<double>::allocBytes, base);
}

TEST(Block, NestedBlocksChargeTheirOwnFamilies) {
    const int outer = RCobj<ptr<int>>::allocBytes;
    const int inner = RCobj<int>::allocBytes;
    {
        ptr<ptr<int>> pp(5);
        EXPECT_EQ(RCobj<ptr<int>>::allocBytes - outer, blockBytes<ptr<int>>(5));
        EXPECT_EQ(RCobj<int>::allocBytes - inner, 5 * blockBytes<int>(1));
    }
    EXPECT_EQ(RCobj<ptr<int>>::allocBytes, outer);
    EXPECT_EQ(RCobj<int>::allocBytes, inner);
}

// The elements of a block of pointers go after the block's own line, last first:
// sizing element j to j + 1 makes the order visible in the counter values.
TEST(Block, ElementsOfAPointerBlockAreReleasedLastFirst) {
    if (checkedptr::fail_fast) GTEST_SKIP() << "goes on after a violation, which ends a fail-fast build";
    CoutCapture cap;
    ptr<ptr<int>>(0)[0];  // the by-reference accessor's dummy is made at the process's first call
    const int inner = RCobj<int>::allocBytes;
    std::string expected;
    {
        ptr<ptr<int>> pp(3);
        for (int j = 0; j < 3; ++j) {
            ptr<int>& e = pp[j];
            e.reSize(j + 1);
        }
        TraceOn<int> on;
        int held = RCobj<int>::allocBytes;
        for (int j = 2; j >= 0; --j) {
            held -= static_cast<int>(sizeof(RCobj<int>));
            expected += suicide(held);
            held -= (j + 1) * static_cast<int>(sizeof(int));
            expected += lines(held) + pointerLine;
        }
        cap.take();
        pp = ptr<ptr<int>>(0);
        EXPECT_EQ(cap.take(), expected);
    }
    EXPECT_EQ(RCobj<int>::allocBytes, inner);  // the dummy stays
}

TEST(BlockDeathTest, DestroyingABlockWithPointersIsFatal) {
    const auto r = inChild([] {
        RCobj<char>::traceAlloc = 1;
        const int base = RCobj<char>::allocBytes;
        auto* b = new RCobj<char>(2);
        b->refCnt = 1;
        std::cout << base << "\n";
        delete b;
        std::cout << "not reached\n";
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "0\n" + lines(0) + "RCobj going out of scope with dangling pointers\n");
}

// Ending the process through fatal still disposes of the dummies at exit: with
// the int trace on, the ptr<int> dummy's block reports its release after the
// message.
TEST(BlockDeathTest, FatalStillDisposesOfTheDummies) {
    const auto r = inChild([] {
        ptr<ptr<int>> pp(1);
        pp[0];
        std::cout << RCobj<int>::allocBytes << "\n";
        RCobj<int>::traceAlloc = 1;
        auto* b = new RCobj<char>(1);
        b->refCnt = 2;
        delete b;
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    const int held = std::stoi(r.out);
    const std::string first = std::to_string(held) + "\n";
    EXPECT_EQ(r.out, first + "RCobj going out of scope with dangling pointers\n" +
                         suicide(held - static_cast<int>(sizeof(RCobj<int>))) +
                         lines(held - blockBytes<int>(1)));
}

}  // namespace
