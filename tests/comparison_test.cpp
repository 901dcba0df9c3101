// Comparison, null and distance: positions compare by address and never print;
// a distance is defined within one block, elsewhere it is a diagnostic and 0.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "checkedptr/ptr.h"
#include "support.h"

using testing_support::blockBytes;
using testing_support::CoutCapture;
using testing_support::stateOf;
using testing_support::TraceOn;

namespace {

// Matched in full against the captured output, so the two leading spaces and the newline count,
// and printing it twice would fail too.
const std::string distanceLine = "  subtracting pointers of different blocks\n";

// Two blocks and an unattached pointer for the cases to pick from.
struct Pointers {
    // Both blocks have ten elements, so a + 2 and b + 2 share an index and differ only in their
    // block. That is enough to make them unequal and their distance undefined.
    ptr<int> a{10};
    ptr<int> b{10};
    // A count of 0 attaches no block, and the position is null until the pointer is moved.
    ptr<int> none{0};
};

TEST(Comparison, PositionsOrderAndMeasure) {
    if (checkedptr::fail_fast) GTEST_SKIP() << "goes on after a violation, which ends a fail-fast build";
    using Make = std::function<ptr<int>(Pointers&)>;
    // Lies outside the -1 to 1 of a known order, so it can't be mistaken for one.
    constexpr int kAny = 2;  // pointers of different blocks: some order, but one order
    struct Case {
        const char* what;
        Make lhs, rhs;
        int order;     // -1: lhs < rhs, 0: the same position, 1: lhs > rhs
        int distance;  // lhs - rhs
        bool defined;  // false: the distance is a diagnostic and 0
    };
    // What counts is the shared block, not being inside it: a - 5 and a + 12 both lie outside the
    // ten elements, yet -5 - 12 gives -17 with no diagnostic. Two null positions measure 0
    // silently, but once one of them has moved by 2 the distance is a diagnostic and 0, not 2.
    const Case cases[] = {
        {"a, a", [](Pointers& p) { return p.a; }, [](Pointers& p) { return p.a; }, 0, 0, true},
        {"a + 3, a", [](Pointers& p) { return p.a + 3; }, [](Pointers& p) { return p.a; }, 1, 3, true},
        {"a, a + 3", [](Pointers& p) { return p.a; }, [](Pointers& p) { return p.a + 3; }, -1, -3, true},
        {"a + 10 (end), a + 9", [](Pointers& p) { return p.a + 10; }, [](Pointers& p) { return p.a + 9; }, 1,
         1, true},
        {"before and past the block", [](Pointers& p) { return p.a - 5; },
         [](Pointers& p) { return p.a + 12; }, -1, -17, true},
        {"copies at one position", [](Pointers& p) { return ptr<int>(p.a) += 4; },
         [](Pointers& p) { return p.a + 4; }, 0, 0, true},
        {"sptr and ptr of one block", [](Pointers& p) { return ptr<int>(sptr<int>(p.a + 2)); },
         [](Pointers& p) { return p.a + 2; }, 0, 0, true},
        {"a, b", [](Pointers& p) { return p.a; }, [](Pointers& p) { return p.b; }, kAny, 0, false},
        {"a + 2, b + 2", [](Pointers& p) { return p.a + 2; }, [](Pointers& p) { return p.b + 2; }, kAny, 0,
         false},
        {"a, unattached", [](Pointers& p) { return p.a; }, [](Pointers& p) { return p.none; }, 1, 0, false},
        {"unattached, a", [](Pointers& p) { return p.none; }, [](Pointers& p) { return p.a; }, -1, 0, false},
        {"unattached, unattached: an empty range", [](Pointers& p) { return p.none; },
         [](Pointers&) { return ptr<int>(nullptr); }, 0, 0, true},
        {"unattached moved, unattached", [](Pointers& p) { return p.none + 2; },
         [](Pointers& p) { return p.none; }, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pointers p;
        const ptr<int> l = c.lhs(p), r = c.rhs(p);
        // Capture starts after both operands are made, so what it holds comes from the operators
        // alone.
        CoutCapture cap;
        const bool lt = l<r, gt = l> r, eq = l == r;
        // The bools add up as ints, so a sum of 1 rules out both a contradictory pair and a pair
        // with no order at all.
        EXPECT_EQ(lt + gt + eq, 1) << "exactly one of <, >, ==";
        EXPECT_EQ(l != r, !eq);
        EXPECT_EQ(l <= r, lt || eq);
        EXPECT_EQ(l >= r, gt || eq);
        // Swapping the operands must mirror the result. For different blocks this is what shows
        // that the order is consistent.
        EXPECT_EQ(r < l, gt);
        if (c.order != kAny) {
            EXPECT_EQ(lt, c.order < 0);
            EXPECT_EQ(eq, c.order == 0);
        } else {
            // Which block has the lower address is up to the allocator, so only inequality can be
            // required here.
            EXPECT_FALSE(eq);
        }
        EXPECT_EQ(cap.take(), "") << "comparison never prints";
        // Subtract only after the take() above, which empties the capture. The next check then
        // sees the output of this one subtraction.
        EXPECT_EQ(l - r, c.distance);
        EXPECT_EQ(cap.take(), c.defined ? "" : distanceLine);
    }
}

TEST(Comparison, NullAndTruth) {
    struct Case {
        const char* what;
        std::function<ptr<int>()> make;
        bool null;
    };
    // Null follows the position, not the attachment: an unattached pointer moved by 1 is not null,
    // and moving it back makes it null again.
    const Case cases[] = {
        {"from nullptr", [] { return ptr<int>(nullptr); }, true},
        {"count 0", [] { return ptr<int>(0); }, true},
        {"attached", [] { return ptr<int>(3); }, false},
        {"past the end", [] { return ptr<int>(3) + 3; }, false},
        {"unattached, moved", [] { return ptr<int>(nullptr) + 1; }, false},
        {"unattached, moved and back", [] { return (ptr<int>(nullptr) + 1) - 1; }, true},
        {"assigned nullptr",
         [] {
             ptr<int> p(3);
             p = nullptr;
             return p;
         },
         true},
        {"emptied block at index 0",
         [] {
             ptr<int> p(3);
             // With no storage left, index 0 has no address, so p compares equal to nullptr.
             p.reSize(0);
             return p;
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ptr<int> p = c.make();
        CoutCapture cap;
        EXPECT_EQ(!p, c.null ? 1 : 0);
        EXPECT_EQ(p == nullptr, c.null);
        EXPECT_EQ(nullptr == p, c.null);
        EXPECT_EQ(p != nullptr, !c.null);
        EXPECT_EQ(nullptr != p, !c.null);
        EXPECT_EQ(static_cast<bool>(p), !c.null);
        EXPECT_EQ(cap.take(), "");
    }
}

TEST(Comparison, NullAttachesNothingAndReleasesTheBlock) {
    // Other tests in the process may leave int bytes charged, so the totals are taken relative to
    // this.
    const int base = RCobj<int>::allocBytes;
    sptr<int> s = nullptr;
    EXPECT_FALSE(stateOf(s).attached);
    EXPECT_EQ(RCobj<int>::allocBytes, base);
    ptr<int> p(4);
    // Keeps the block of four alive when p lets go. The count falls from 2 to 1, and its bytes
    // stay in both totals expected below.
    const ptr<int> other = p;
    p = nullptr;
    EXPECT_EQ(stateOf(other).refCnt, 1);
    EXPECT_FALSE(stateOf(p).attached);
    s = sptr<int>(2);
    // Tracing starts only after s has its block of two, so that assignment adds no lines to the
    // expected text.
    TraceOn<int> on;
    CoutCapture cap;
    s = nullptr;
    // The block's bytes go in two steps. The first total still includes the two elements, the
    // second does not; with 4-byte ints they differ by 8.
    EXPECT_EQ(cap.take(), "\n  RCobj committing suicide\n  " +
                              std::to_string(base + blockBytes<int>(4) + 2 * static_cast<int>(sizeof(int))) +
                              " remaining RCobj bytes allocated\n  " +
                              std::to_string(base + blockBytes<int>(4)) +
                              " remaining RCobj bytes allocated\n");
    EXPECT_EQ(stateOf(s).rptr, 0u);
}

TEST(Comparison, PointersAsMapKeys) {
    ptr<int> a(5);
    std::map<ptr<int>, int> seen;
    // Key 1 comes twice and is counted in one entry, so five increments leave four keys.
    for (const int k : {3, 1, 4, 1, 0}) ++seen[a + k];
    ASSERT_EQ(seen.size(), 4u);
    // Below the smallest distance, 0, so the first key passes the same check as the others.
    long long last = -1;
    for (const auto& [where, n] : seen) {
        // Keys come in address order, so the distances from a run 0, 1, 3, 4. They are defined
        // because all keys lie in a's block.
        EXPECT_GT(where - a, last);
        last = where - a;
        EXPECT_EQ(n, last == 1 ? 2 : 1);
    }
    // A newly made pointer finds the entry, since keys match by position. count() inserts nothing,
    // so the lookup of a + 2 leaves the map as it was.
    EXPECT_EQ(seen.count(a + 1), 1u);
    EXPECT_EQ(seen.count(a + 2), 0u);
}

}  // namespace
