// Read-only pointers: ptr<const T> and sptr<const T> on the blocks of ptr<T>, as
// const T* is to T*.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <numeric>
#include <string>
#include <type_traits>
#include <utility>

#include "checkedptr/ptr.h"
#include "support.h"

using testing_support::blockBytes;
using testing_support::CoutCapture;
using testing_support::State;
using testing_support::stateOf;
using testing_support::TraceOn;

namespace {

const std::string rangeLine = "  pointer dereference out of range\n";
const std::string distanceLine = "  subtracting pointers of different blocks\n";

struct rec {
    int i = 0;
    double d = 0;
};

// What converts to what, and what a read yields.
static_assert(std::is_convertible_v<ptr<int>, ptr<const int>>);
static_assert(std::is_convertible_v<sptr<int>, ptr<const int>>);
static_assert(std::is_convertible_v<sptr<rec>, sptr<const rec>>);
static_assert(!std::is_convertible_v<ptr<const int>, ptr<int>>);
static_assert(!std::is_constructible_v<ptr<int>, ptr<const int>>);
static_assert(!std::is_constructible_v<sptr<rec>, sptr<const rec>>);
static_assert(!std::is_convertible_v<ptr<rec>, sptr<const rec>>);  // explicit, like sptr<T> from ptr<T>
static_assert(std::is_constructible_v<sptr<const rec>, ptr<rec>>);
static_assert(std::is_same_v<decltype(std::declval<ptr<const int>&>()[0]), const int&>);
static_assert(std::is_same_v<decltype(*std::declval<ptr<const int>&>()), const int&>);
static_assert(std::is_same_v<decltype(std::declval<sptr<const rec>&>().operator->()), const rec*>);
static_assert(std::is_same_v<ptr<const int>::block_type, RCobj<int>>);
static_assert(sizeof(ptr<const int>) == sizeof(ptr<int>));
static_assert(std::is_same_v<std::iterator_traits<ptr<const int>>::value_type, int>);
static_assert(std::is_same_v<std::iterator_traits<ptr<const int>>::reference, const int&>);
static_assert(std::is_same_v<std::iterator_traits<ptr<const int>>::pointer, const int*>);
static_assert(std::is_same_v<std::iterator_traits<sptr<const rec>>::iterator_category,
                             std::random_access_iterator_tag>);

int sum(ptr<const int> p, int n) {
    int s = 0;
    for (int i = 0; i < n; ++i) s += p[i];
    return s;
}

// Copy and move, construction and assignment: the view shares the block and the
// position, the count says how many hold it, and no bytes are charged for it.
TEST(ConstView, ConversionsShareTheBlockAndPosition) {
    struct Case {
        const char* name;
        int refCnt;  // after the conversion, with the source alive
        std::function<ptr<const int>(ptr<int>&)> convert;
    };
    const Case cases[] = {
        {"copy construction", 2, [](ptr<int>& p) { return ptr<const int>(p); }},
        {"move construction", 1, [](ptr<int>& p) { return ptr<const int>(std::move(p)); }},
        {"copy assignment", 2,
         [](ptr<int>& p) {
             ptr<const int> v(3);
             v = p;
             return v;
         }},
        {"move assignment", 1,
         [](ptr<int>& p) {
             ptr<const int> v(3);
             v = std::move(p);
             return v;
         }},
        {"from sptr", 2,
         [](ptr<int>& p) {
             const sptr<int> s(p);
             return ptr<const int>(s);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int base = RCobj<int>::allocBytes;
        ptr<int> p(4);
        for (int i = 0; i < 4; ++i) p[i] = i + 1;
        p += 2;
        const State before = stateOf(p);
        const ptr<const int> v = c.convert(p);
        const State s = stateOf(v);
        EXPECT_EQ(s.top, before.top);
        EXPECT_EQ(s.rptr, before.rptr);
        EXPECT_EQ(s.index, 2);
        EXPECT_EQ(s.refCnt, c.refCnt);
        EXPECT_EQ(RCobj<int>::allocBytes - base, blockBytes<int>(4));
        EXPECT_EQ(v[0] + v[1], 7);
        EXPECT_EQ(sum(v - 2, 4), 10);
    }
}

TEST(ConstView, WritesThroughTheOwnerShowThroughTheView) {
    ptr<int> p(3);
    const ptr<const int> v = p;
    p[1] = 42;
    EXPECT_EQ(v[1], 42);
    const ptr<const int>& cv = v;  // the by-value accessor of a view
    EXPECT_EQ(cv[1], 42);
}

// The block goes with its last pointer, whichever kind that is, with the trace
// lines of the block's own family.
TEST(ConstView, TheLastViewReleasesTheBlock) {
    const int base = RCobj<double>::allocBytes;
    CoutCapture cap;
    {
        const TraceOn<double> trace;
        ptr<const double> v = nullptr;
        {
            const double values[] = {1.5, 2.5};
            ptr<double> p(values, 2);
            v = p;
        }
        EXPECT_EQ(cap.take(), "  0 remaining ptr bytes allocated\n");  // p went; the block stays
        EXPECT_EQ(v[1], 2.5);
    }
    EXPECT_EQ(RCobj<double>::allocBytes, base);
    EXPECT_EQ(cap.take(), "\n  RCobj committing suicide\n  " + std::to_string(base + 16) +
                              " remaining RCobj bytes allocated\n  " + std::to_string(base) +
                              " remaining RCobj bytes allocated\n");
}

TEST(ConstView, AccessIsCheckedLikeAnyOther) {
    ptr<int> p(2);
    const ptr<const int> v = p;
    CoutCapture cap;
    EXPECT_EQ(v[2], 0);
    EXPECT_EQ(v[-1], 0);
    EXPECT_EQ(ptr<const int>(nullptr)[0], 0);
    EXPECT_EQ(cap.take(), rangeLine + rangeLine + "  dereferencing null pointer\n");
    p[5] = 9;  // lands in ptr<int>'s dummy, which a view does not share
    cap.take();
    EXPECT_EQ(v[5], 0);
}

TEST(ConstView, ConstructionFromValues) {
    const int values[] = {4, 5, 6};
    const ptr<const int> v(values, 3);
    EXPECT_EQ(stateOf(v).max, 3);
    EXPECT_EQ(sum(v, 3), 15);
    const sptr<const rec> r(1);
    EXPECT_EQ(r->i, 0);
}

// Comparison and distance between a view and a ptr<T> of one block, both ways
// round; across blocks the distance is the usual diagnostic.
TEST(ConstView, ComparisonAndDistanceWithPtr) {
    ptr<int> p(5);
    const ptr<const int> v = p + 2;
    EXPECT_TRUE(v == p + 2);
    EXPECT_TRUE(p + 2 == v);
    EXPECT_TRUE(p != v);
    EXPECT_TRUE(v != p);
    EXPECT_TRUE(p < v && v > p && p <= v && v >= p);
    EXPECT_FALSE(v < p || p > v || v <= p || p >= v);
    EXPECT_EQ(v - p, 2);
    EXPECT_EQ(p - v, -2);
    EXPECT_EQ((p + 4) - v, 2);
    const sptr<int> s(p);
    EXPECT_EQ(v - s, 2);
    EXPECT_TRUE(s < v);
    CoutCapture cap;
    const ptr<int> other(5);
    EXPECT_EQ(v - other, 0);
    EXPECT_EQ(other - v, 0);
    EXPECT_EQ(cap.take(), distanceLine + distanceLine);
}

TEST(ConstView, StandardAlgorithmsReadThroughAView) {
    const int values[] = {5, 1, 4};
    ptr<int> p(values, 3);
    const ptr<const int> v = p;
    EXPECT_EQ(std::accumulate(v, v + 3, 0), 10);
    EXPECT_EQ(*std::max_element(v, v + 3), 5);
    EXPECT_EQ(std::find(v, v + 3, 4) - v, 2);
}

TEST(ConstView, ReportShowsTheSharedBlock) {
    ptr<int> p(3);
    ++p;
    const ptr<const int> v = p;
    CoutCapture cap;
    v.report("view");
    const State s = testing_support::parseReport(cap.take());
    EXPECT_EQ(s.label, "view");
    EXPECT_EQ(s.index, 1);
    EXPECT_EQ(s.refCnt, 2);
    EXPECT_EQ(s.max, 3);
}

// A resize through the view changes the block for every pointer: it is the
// block's storage, not an element value, that changes.
TEST(ConstView, ResizeThroughAViewKeepsItsIndex) {
    ptr<int> p(3);
    p[1] = 8;
    ptr<const int> v = p + 1;
    EXPECT_EQ(v.reSize(5), 1);
    EXPECT_EQ(stateOf(v).index, 1);
    EXPECT_EQ(v[0], 8);
    p.rewind();
    EXPECT_EQ(p[1], 8);
    EXPECT_EQ(stateOf(p).max, 5);
}

}  // namespace
