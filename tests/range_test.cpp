// checkedptr::range under C++20: the std::ranges algorithms, range-for and the
// std::views adaptors over a block give what they give over a std::vector, and
// a range that runs one past its block reaches the dummy, with nothing printed
// but the out-of-range diagnostic.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "checkedptr/range.h"
#include "support.h"

#if __cplusplus >= 202002L
#include <ranges>
#include <span>
#endif

using testing_support::CoutCapture;

namespace {

const std::string rangeLine = "  pointer dereference out of range\n";

std::vector<int> sample() { return {41, 7, 23, 5, 17, 7, 30}; }

TEST(Range, RangeForVisitsEachElement) {
    const std::vector<int> v = sample();
    const ptr<int> p(v);
    std::vector<int> seen;
    for (int& x : checkedptr::range(p, v.size())) seen.push_back(x);
    EXPECT_EQ(seen, v);
    seen.clear();
    const ptr<const int> view = p + 2;
    for (const int x : checkedptr::range(view, p + 5)) seen.push_back(x);  // ends in the owner's terms
    EXPECT_EQ(seen, std::vector<int>(v.begin() + 2, v.begin() + 5));
    const auto r = checkedptr::range(p + 1, 3);
    EXPECT_EQ(r.size(), 3U);
    EXPECT_FALSE(r.empty());
    EXPECT_EQ(r.begin().base() - p, 1);
    EXPECT_TRUE(checkedptr::range(p, 0).empty());
    EXPECT_TRUE(checkedptr::range(p + 3, -2).empty());  // not a range that ends before it begins
#if defined(__SIZEOF_INT128__)
    // 128-bit counts in every dialect, as for the other integer types.
    __extension__ using int128 = __int128;
    __extension__ using uint128 = unsigned __int128;
    EXPECT_EQ(checkedptr::range(p + 1, int128{3}).size(), 3U);
    EXPECT_EQ(checkedptr::range(p, uint128{7}).size(), 7U);
    EXPECT_TRUE(checkedptr::range(p + 3, -(int128{1} << 64) + 2).empty());  // narrowed: 2
#endif
}

#if __cplusplus >= 202002L

using range_type = checkedptr::checked_range<int>;
static_assert(std::ranges::random_access_range<range_type>);
static_assert(std::ranges::sized_range<range_type>);
static_assert(std::ranges::view<range_type>);
static_assert(!std::ranges::borrowed_range<range_type>);
// Never contiguous: an algorithm could then take the raw address and skip the checks.
static_assert(!std::ranges::contiguous_range<range_type>);
static_assert(!std::contiguous_iterator<checkedptr::checked_iterator<int>>);
static_assert(std::random_access_iterator<checkedptr::checked_iterator<const int>>);
static_assert(std::sortable<checkedptr::checked_iterator<int>>);

// Each algorithm over the block and over a vector of the same elements.
TEST(Range, AlgorithmsAgreeWithAVector) {
    std::vector<int> v = sample();
    const ptr<int> p(v);
    const auto r = checkedptr::range(p, v.size());
    CoutCapture cap;

    std::ranges::sort(r);
    std::ranges::sort(v);
    EXPECT_TRUE(std::ranges::equal(r, v));

    EXPECT_EQ(std::ranges::find(r, 23) - r.begin(), std::ranges::find(v, 23) - v.begin());
    EXPECT_EQ(std::ranges::find(r, 99), r.end());
    EXPECT_EQ(std::ranges::count(r, 7), 2);
    EXPECT_EQ(*std::ranges::max_element(r), 41);
    EXPECT_EQ(std::ranges::lower_bound(r, 20) - r.begin(), std::ranges::lower_bound(v, 20) - v.begin());

    std::vector<int> out(v.size());
    std::ranges::copy(r, out.begin());
    EXPECT_EQ(out, v);
    const ptr<int> target(v.size(), 0);
    std::ranges::copy(v, checkedptr::range(target, v.size()).begin());
    EXPECT_TRUE(std::ranges::equal(checkedptr::range(target, v.size()), v));

    std::ranges::reverse(r);
    std::ranges::reverse(v);
    EXPECT_TRUE(std::ranges::equal(r, v));
    EXPECT_EQ(cap.take(), "");
}

// libstdc++ 12's adaptors do not instantiate under clang 14, for any range.
#if !defined(__clang__) || __clang_major__ >= 15
TEST(Range, ViewsAdaptorsTakeTheRange) {
    const std::vector<int> v = sample();
    const ptr<int> p(v);
    auto twice = [](int x) { return 2 * x; };
    auto big = [](int x) { return x > 10; };
    std::vector<int> got, want;
    for (const int x :
         checkedptr::range(p, v.size()) | std::views::filter(big) | std::views::transform(twice))
        got.push_back(x);
    for (const int x : v | std::views::filter(big) | std::views::transform(twice)) want.push_back(x);
    EXPECT_EQ(got, want);
    got.clear();
    want.clear();
    for (const int x : checkedptr::range(p, v.size()) | std::views::reverse | std::views::take(3))
        got.push_back(x);
    for (const int x : v | std::views::reverse | std::views::take(3)) want.push_back(x);
    EXPECT_EQ(got, want);
}
#endif

// One past the block: the algorithm sees the dummy as one more element, and
// the only text is the access diagnostic, once per access of it.
TEST(Range, OnePastTheBlockPrintsOnlyRangeDiagnostics) {
    const std::vector<int> v = sample();
    const ptr<int> p(v);
    const auto r = checkedptr::range(p, v.size() + 1);
    CoutCapture cap;
    EXPECT_EQ(std::ranges::find(r, 99), r.end());
    std::string printed = cap.take();
    EXPECT_EQ(printed, rangeLine);
    std::vector<int> out;
    std::ranges::copy(r, std::back_inserter(out));
    ASSERT_EQ(out.size(), v.size() + 1);
    EXPECT_EQ(out.back(), 0);  // the dummy
    printed = cap.take();
    EXPECT_EQ(printed, rangeLine);
    EXPECT_EQ(std::ranges::count(r, 0), 1);
    printed = cap.take();
    EXPECT_FALSE(printed.empty());
    for (std::size_t at = 0; at < printed.size(); at += rangeLine.size())
        EXPECT_EQ(printed.substr(at, rangeLine.size()), rangeLine);
}

TEST(Range, ASpanOverCheckedStorage) {
    const ptr<int> p(sample());
    const std::span<int> s(checkedptr::data(p, 7), 7);
    std::ranges::sort(s);
    EXPECT_EQ(p[0], 5);
    EXPECT_EQ(p[6], 41);
}

#endif

}  // namespace

namespace {

// Counts at their exact value: one that no address reaches from the position
// ends the range at the farthest one that does, never at the position itself
// (2^62 ints wrap once around a 64-bit address space) nor where the distance
// turns negative (2^61 ints are 2^63 bytes).
TEST(Range, CountsBeyondAnAddressNeverVanish) {
    const ptr<int> p(4);
    const std::uint64_t farthest = static_cast<std::uint64_t>(PTRDIFF_MAX) / sizeof(int);
    const auto check = [&](const auto& r, const char* what) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(r.empty());
        EXPECT_GT(r.size(), 4U);
        EXPECT_LE(r.size(), farthest);
        // The walk reports where it leaves the block.
        CoutCapture cap;
        long seen = 0;
        for (auto it = r.begin(); seen < 5; ++it, ++seen) (void)*it;
        EXPECT_EQ(cap.take(), rangeLine);
    };
    check(checkedptr::range(p, std::uint64_t{1} << 61), "2^61");
    check(checkedptr::range(p, std::int64_t{1} << 62), "2^62");
    check(checkedptr::range(p, ~std::uint64_t{0}), "2^64 - 1");
#if defined(__SIZEOF_INT128__)
    __extension__ using int128 = __int128;
    check(checkedptr::range(p, int128{1} << 70), "2^70");
#endif
    // Counts that an address reaches are exact.
    EXPECT_EQ(checkedptr::range(p, 1LL << 20).size(), std::size_t{1} << 20);
    EXPECT_TRUE(checkedptr::range(p, -(1LL << 62)).empty());
}

struct Pair {
    int first = 0, second = 0;
};

// An iterator and a range over T convert to their const T forms, as T* to
// const T*, and the iterator selects members as its pointer type promises.
TEST(Range, ConstFormsAndMemberSelection) {
    static_assert(
        std::is_convertible_v<checkedptr::checked_iterator<int>, checkedptr::checked_iterator<const int>>);
    static_assert(
        !std::is_convertible_v<checkedptr::checked_iterator<const int>, checkedptr::checked_iterator<int>>);
    static_assert(
        std::is_convertible_v<checkedptr::checked_range<int>, checkedptr::checked_range<const int>>);
    static_assert(
        !std::is_convertible_v<checkedptr::checked_range<const int>, checkedptr::checked_range<int>>);
    const std::vector<int> v = sample();
    const ptr<int> p(v);
    const checkedptr::checked_range<const int> r = checkedptr::range(p, v.size());
    EXPECT_EQ(std::vector<int>(r.begin(), r.end()), v);
    const checkedptr::checked_iterator<const int> it = checkedptr::range(p, v.size()).begin() + 2;
    EXPECT_EQ(*it, v[2]);
    EXPECT_TRUE(it == r.begin() + 2);

    ptr<Pair> pairs(3);
    auto at = checkedptr::range(pairs, 3).begin();
    at->first = 4;
    (at + 1)->second = 5;
    EXPECT_EQ(pairs[0].first, 4);
    EXPECT_EQ(pairs[1].second, 5);
    static_assert(std::is_same_v<decltype(at.operator->()), std::iterator_traits<decltype(at)>::pointer>);
    // Off the block, -> is checked as * is: the diagnostic, and the dummy.
    CoutCapture cap;
    (at + 3)->first = 9;
    EXPECT_EQ(cap.take(), rangeLine);
    EXPECT_EQ(pairs[2].first, 0);
}

}  // namespace
