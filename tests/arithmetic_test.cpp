// Pointer arithmetic: positions move by whole elements without checks, and the
// by-value forms share the block through temporaries.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "checkedptr/ptr.h"
#include "support.h"

using testing_support::CoutCapture;
using testing_support::State;
using testing_support::stateOf;
using testing_support::TraceOn;

namespace {

TEST(Arithmetic, InPlaceFormsMoveByWholeElements) {
    struct Case {
        const char* what;
        std::function<void(ptr<int>&)> move;
        long long index;
    };
    const Case cases[] = {
        {"p += 9, ++p", [](ptr<int>& p) { ++(p += 9); }, 10},
        {"p -= 10, --p", [](ptr<int>& p) { --(p -= 10); }, -11},
        {"p += 0", [](ptr<int>& p) { p += 0; }, 0},
        {"p += -2", [](ptr<int>& p) { p += -2; }, -2},
        {"p -= -3", [](ptr<int>& p) { p -= -3; }, 3},
        {"p++ twice",
         [](ptr<int>& p) {
             p++;
             p++;
         },
         2},
        {"p-- once", [](ptr<int>& p) { p--; }, -1},
        {"far away and back",
         [](ptr<int>& p) {
             p += INT_MAX;
             p += INT_MAX;
             p -= INT_MAX;
             p -= INT_MAX;
             p -= INT_MIN;
             p += INT_MIN;
             ++p;
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ptr<int> p(10);
        CoutCapture cap;
        c.move(p);
        EXPECT_EQ(cap.take(), "");
        const State s = stateOf(p);
        EXPECT_EQ(s.index, c.index);
        EXPECT_EQ(s.refCnt, 1);
        EXPECT_EQ(s.max, 10);
    }
}

TEST(Arithmetic, InPlaceFormsReturnThePointerItself) {
    ptr<int> p(10);
    EXPECT_EQ(&(p += 2), &p);
    EXPECT_EQ(&(p -= 1), &p);
    EXPECT_EQ(&++p, &p);
    EXPECT_EQ(&--p, &p);
    sptr<int> s(3);
    ptr<int>& base = s;
    EXPECT_EQ(&++s, &base);
}

TEST(Arithmetic, ByValueFormsShareTheBlockWhileTheyLive) {
    ptr<int> p(10);
    for (int k = 0; k < 10; ++k) p[k] = k;
    p += 4;
    {
        const ptr<int> plus = p + 3, minus = p - 4, before = p++;
        EXPECT_EQ(stateOf(plus).index, 7);
        EXPECT_EQ(stateOf(minus).index, 0);
        EXPECT_EQ(stateOf(before).index, 4);
        EXPECT_EQ(stateOf(p).index, 5);
        EXPECT_EQ(stateOf(p).refCnt, 4);
        const ptr<int> after = p--;
        EXPECT_EQ(stateOf(after).index, 5);
        EXPECT_EQ(stateOf(p).index, 4);
    }
    EXPECT_EQ(stateOf(p).refCnt, 1);
    EXPECT_EQ(*(p + 2), 6);
    EXPECT_EQ(*((p - 2) - 1), 1);
    EXPECT_EQ(stateOf(p).index, 4);
    EXPECT_EQ(stateOf(p).refCnt, 1);
}

// The by-value forms build their result from an intermediate copy, which the
// pointer trace shows as one more destruction.
TEST(Arithmetic, IntermediateCopiesShowInThePointerTrace) {
    const std::string line = "  0 remaining ptr bytes allocated\n";
    ptr<long> p(4);
    TraceOn<long> on;
    CoutCapture cap;
    p + 1;
    EXPECT_EQ(cap.take(), line + line);
    p - 1;
    EXPECT_EQ(cap.take(), line + line);
    p++;
    EXPECT_EQ(cap.take(), line + line);
    ++p;
    --p;
    p += 2;
    EXPECT_EQ(cap.take(), "");
    *((p - 1) - 1);
    EXPECT_EQ(cap.take(), line + line + line + line);
}

// Each by-value form, its result kept: the intermediate's line comes at once,
// the result's when it goes, and the count rises by one while the result lives.
TEST(Arithmetic, EveryByValueFormShowsItsIntermediateThenItsResult) {
    const std::string line = "  0 remaining ptr bytes allocated\n";
    struct Case {
        const char* what;
        std::function<ptr<long>(ptr<long>&)> form;
        long long index;  // of the result, from p at element 2
    };
    const Case cases[] = {
        {"p + 1", [](ptr<long>& p) { return p + 1; }, 3},
        {"p - 1", [](ptr<long>& p) { return p - 1; }, 1},
        {"1 + p", [](ptr<long>& p) { return 1 + p; }, 3},
        {"p + 1LL", [](ptr<long>& p) { return p + 1LL; }, 3},
        {"p - short{2}", [](ptr<long>& p) { return p - short{2}; }, 0},
        {"p++", [](ptr<long>& p) { return p++; }, 2},
        {"p--", [](ptr<long>& p) { return p--; }, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ptr<long> p(4);
        p += 2;
        TraceOn<long> on;
        CoutCapture cap;
        {
            const ptr<long> result = c.form(p);
            EXPECT_EQ(cap.take(), line);
            EXPECT_EQ(stateOf(result).index, c.index);
            EXPECT_EQ(stateOf(result).refCnt, 2);
        }
        EXPECT_EQ(cap.take(), line);
        EXPECT_EQ(stateOf(p).refCnt, 1);
    }
}

// The intermediate's line precedes what an access through the result reports,
// and the result's follows it.
TEST(Arithmetic, IntermediateLineComesBeforeTheAccess) {
    if (checkedptr::fail_fast) GTEST_SKIP() << "goes on after a violation, which ends a fail-fast build";
    const std::string line = "  0 remaining ptr bytes allocated\n";
    ptr<long> p(4);
    TraceOn<long> on;
    CoutCapture cap;
    *(p + 4);
    EXPECT_EQ(cap.take(), line + "  pointer dereference out of range\n" + line);
    *p++ = 3;
    EXPECT_EQ(cap.take(), line + line);
    EXPECT_EQ(p[-1], 3);
    EXPECT_EQ(stateOf(p).refCnt, 1);
}

// A result that holds the last reference: the block goes with it, its lines
// before the result's, and only then the source temporary's line.
TEST(Arithmetic, ResultHoldingTheLastReferenceReleasesTheBlock) {
    const std::string line = "  0 remaining ptr bytes allocated\n";
    ptr<long> q(0);
    TraceOn<long> on;
    const int before = RCobj<long>::allocBytes;
    CoutCapture cap;
    q = ptr<long>(2) + 1;
    // The intermediate's line, then the moved-from result's and the source's.
    EXPECT_EQ(cap.take(), line + line + line);
    EXPECT_EQ(stateOf(q).index, 1);
    EXPECT_EQ(stateOf(q).refCnt, 1);
    const int held = RCobj<long>::allocBytes;
    q = nullptr;
    const int gone = held - static_cast<int>(sizeof(RCobj<long>));
    EXPECT_EQ(cap.take(), "\n  RCobj committing suicide\n  " + std::to_string(gone) +
                              " remaining RCobj bytes allocated\n  " + std::to_string(before) +
                              " remaining RCobj bytes allocated\n");
    EXPECT_EQ(RCobj<long>::allocBytes, before);
}

TEST(Arithmetic, UnattachedPointersMoveToo) {
    if (checkedptr::fail_fast) GTEST_SKIP() << "goes on after a violation, which ends a fail-fast build";
    ptr<int> p(0);
    CoutCapture cap;
    p += 3;
    const ptr<int> q = p + 1;
    EXPECT_EQ(cap.take(), "");
    EXPECT_EQ(!p, 0);
    const State s = stateOf(q);
    EXPECT_FALSE(s.attached);
    EXPECT_EQ(s.rptr, 4 * sizeof(int));
    p[0];
    EXPECT_EQ(cap.take(), "  dereferencing null pointer\n");
    p -= 3;
    EXPECT_EQ(!p, 1);
}

}  // namespace
