// Ranges that cross between this program and a shared library built with
// hidden symbols, each with its own handles: a handle from either is counted
// and recycled correctly by the other, and the handle of iterators without a
// block is never mistaken for a range's.
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "checkedptr/range.h"
#include "modules/range_module.h"
#include "support.h"

using testing_support::CoutCapture;

namespace {

// The library copies and drops this program's empty range; a range it makes
// then keeps its block while a copy made here lives, after the library has let
// the original go.
TEST(RangeModules, HandlesCrossBetweenModules) {
    const int bytes = RCobj<int>::allocBytes;
    const checkedptr::checked_range<int> none;
    moduleCopies(none);
    {
        ptr<int> p(4);
        for (int i = 0; i < 4; ++i) p[i] = i + 1;
        checkedptr::checked_range<int> made = moduleMakes(p, 4);
        const checkedptr::checked_range<int> copy = made;
        moduleDrops(made);
        p = nullptr;
        CoutCapture cap;
        EXPECT_EQ(std::accumulate(copy.begin(), copy.end(), 0), 10);
        EXPECT_EQ(cap.take(), "");
        EXPECT_EQ(copy.size(), 4U);
    }
    EXPECT_EQ(RCobj<int>::allocBytes, bytes) << "the block went with the last copy";
    moduleCopies(none);
}

// The library's iterator without a block behaves here as this program's own:
// no report for its base() nor its distance to another such, and a null
// dereference report for an access.
TEST(RangeModules, TheLibrarysIteratorWithoutABlock) {
    const checkedptr::checked_iterator<int> theirs = moduleDefaultIterator();
    const checkedptr::checked_iterator<int> ours;
    CoutCapture cap;
    EXPECT_EQ(checkedptr::detail::access::block(theirs.base()), nullptr);
    EXPECT_EQ(theirs - ours, 0);
    EXPECT_EQ(ours - theirs, 0);
    EXPECT_EQ(cap.take(), "");
    EXPECT_EQ(*theirs, 0);
    EXPECT_EQ(cap.take(), "  dereferencing null pointer\n");
}

}  // namespace
