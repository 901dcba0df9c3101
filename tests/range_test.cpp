// checkedptr::range under C++20: the std::ranges algorithms, range-for and the
// std::views adaptors over a block give what they give over a std::vector, and
// a range that runs one past its block reaches the dummy, with nothing printed
// but the out-of-range diagnostic.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "checkedptr/range.h"
#include "handles_probe.h"
#include "support.h"

#if __cplusplus >= 202002L
#include <ranges>
#include <span>
#endif

using testing_support::CoutCapture;

// range_static_init.cpp's.
extern checkedptr::checked_range<int> rangeOfALaterFile;
extern bool laterFileInitialised;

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
    const auto all = checkedptr::range(p, v.size());
    const checkedptr::checked_iterator<const int> it = all.begin() + 2;
    EXPECT_EQ(*it, v[2]);
    EXPECT_TRUE(it == r.begin() + 2);

    ptr<Pair> pairs(3);
    const auto three = checkedptr::range(pairs, 3);
    auto at = three.begin();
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

namespace {

const std::string endedLine = "  access through an iterator of a range that has ended\n";

// What the last violation was, for the cases that look beyond the printed line.
checkedptr::violation lastViolation{};
void keepViolation(const checkedptr::violation& v) {
    lastViolation = v;
    checkedptr::default_violation_handler(v);
}

// Iterators are a 64-bit key and a position, copied as they are: no reference
// count, no destructor, no virtual-table pointer per copy; two words on a
// 64-bit target.
static_assert(std::is_trivially_copyable_v<checkedptr::checked_iterator<int>>);
static_assert(std::is_trivially_copyable_v<checkedptr::checked_iterator<const std::string>>);
static_assert(sizeof(checkedptr::checked_iterator<int>) == sizeof(std::uint64_t) + sizeof(void*));
static_assert(sizeof(void*) < 8 || sizeof(checkedptr::checked_iterator<std::string>) == 2 * sizeof(void*));

// An iterator whose range and block are both gone reports each use instead of
// reading the freed block (under AddressSanitizer, a read of it would stop the
// test), and yields the dummy.
TEST(Range, AnIteratorThatOutlivesItsRangeAndBlockReports) {
    const int bytes = RCobj<int>::allocBytes;
    const auto it = checkedptr::range(ptr<int>(std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11}), 8).begin() + 1;
    EXPECT_EQ(RCobj<int>::allocBytes, bytes) << "the block is gone";
    const checkedptr::checked_iterator<const int> readOnly = it;
    const ptr<int> live(4);
    const auto other = checkedptr::range(live, 4).begin();
    const checkedptr::violation_handler original = checkedptr::set_violation_handler(keepViolation);
    CoutCapture cap;
    struct Case {
        const char* what;
        std::function<long long()> use;
        long long index;  // the violation's: the index asked for, as for a pointer without a block
        const char* type = "int";
    };
    const std::vector<Case> cases = {
        {"*it", [&] { return *it; }, 0},
        {"it[2]", [&] { return it[2]; }, 2},
        {"it[-1]", [&] { return it[-1]; }, -1},
        {"the const form", [&] { return *readOnly; }, 0, "const int"},
        {"a copy of a copy", [&] { return *(checkedptr::checked_iterator<int>(it) + 3); }, 0},
        {"base(), unattached",
         [&] { return static_cast<long long>(checkedptr::detail::access::block(it.base()) != nullptr); }, 0},
        {"distance to a live range", [&] { return static_cast<long long>(other - it); }, 0},
#if PTRDIFF_MAX > INT_MAX
        {"a far index", [&] { return it[std::ptrdiff_t{1} << 40]; }, std::int64_t{1} << 40},
#endif
        {"a write, into the dummy", [&] { return *it = 3; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const long long got = c.use();
        EXPECT_EQ(cap.take(), endedLine);
        EXPECT_EQ(lastViolation.kind, checkedptr::violation_kind::range_ended);
        EXPECT_EQ(lastViolation.type, c.type);
        EXPECT_EQ(lastViolation.index, c.index);
        EXPECT_EQ(lastViolation.count, 0);
        EXPECT_NE(lastViolation.caller, nullptr);
        if (std::string(c.what) != "a write, into the dummy") {
            EXPECT_EQ(got, 0);
        }
    }
    // Positions still compare, and two iterators of the one range still measure.
    EXPECT_TRUE(it + 2 > it);
    EXPECT_EQ((it + 5) - it, 5);
    EXPECT_EQ(cap.take(), "");
    checkedptr::set_violation_handler(original);
    // The write above went into the dummy; the next test may look at it.
    ptr<int> reset(1);
    reset[1] = 0;
    (void)cap.take();
}

// The range keeps the block while it or a copy lives, whatever became of the
// pointer it was made from; the last copy lets it go, and its iterators report.
TEST(Range, CopiesOfARangeKeepTheBlockUntilTheLastGoes) {
    const int bytes = RCobj<int>::allocBytes;
    auto first = std::make_optional(checkedptr::range(ptr<int>(std::vector<int>{1, 2, 3}), 3));
    EXPECT_GT(RCobj<int>::allocBytes, bytes);
    auto second = std::make_optional(*first);
    checkedptr::checked_range<const int> third = *second;
    const auto it = first->begin();
    first.reset();
    second.reset();
    EXPECT_EQ(it[2], 3);
    EXPECT_EQ(std::vector<int>(third.begin(), third.end()), (std::vector<int>{1, 2, 3}));
    auto moved = std::make_optional(std::move(third));
    EXPECT_TRUE(third.empty());  // NOLINT(bugprone-use-after-move): a moved-from range is empty
    EXPECT_EQ(*moved->begin(), 1);
    EXPECT_GT(RCobj<int>::allocBytes, bytes);
    moved.reset();
    EXPECT_EQ(RCobj<int>::allocBytes, bytes);
    CoutCapture cap;
    EXPECT_EQ(it[2], 0);
    EXPECT_EQ(cap.take(), endedLine);
}

// A handle back on the free list goes to the next range with a new generation:
// an iterator of the range before finds it taken, and never reaches the new
// range's block nor its own, even at the same position.
TEST(Range, ARecycledHandleRevivesNoOldIterator) {
    using handles = checkedptr::detail::handles_probe<int>;
    const ptr<int> p(sample());
    auto before = std::make_optional(checkedptr::range(p, 7));
    const auto old = before->begin() + 2;
    const auto* const head = handles::nextFree();
    before.reset();
    const auto* const freed = handles::nextFree();
    EXPECT_NE(freed, head) << "the handle went back to the free list";
    const auto now = checkedptr::range(p, 7);
    EXPECT_EQ(handles::nextFree(), head) << "and the next range took it again";
    EXPECT_TRUE(old == now.begin() + 2);
    EXPECT_EQ(now.begin()[2], 23);
    CoutCapture cap;
    EXPECT_EQ(*old, 0);
    EXPECT_EQ(cap.take(), endedLine);
    // Many generations later, over other blocks, still ended.
    std::vector<checkedptr::checked_iterator<int>> stale{old};
    for (int round = 0; round < 1000; ++round) {
        const ptr<int> q(3, round);
        const auto r = checkedptr::range(q, 3);
        EXPECT_EQ(r.begin()[1], round);
        if (round % 100 == 0) stale.push_back(r.begin());
    }
    for (const auto& s : stale) EXPECT_EQ(s[0], 0);
    EXPECT_EQ(cap.take().size(), stale.size() * endedLine.size());
}

// A handle freed at its last generation is retired instead of wrapping round
// to the generations that iterators of its earlier ranges carry: it never goes
// back to the free list, so no later range can revive one of them.
TEST(Range, AHandleAtItsLastGenerationIsRetired) {
    using handles = checkedptr::detail::handles_probe<int>;
    const ptr<int> p(sample());
    { const auto warm = checkedptr::range(p, 7); }  // a free list to take from
    const auto* const last = handles::nextFree();
    handles::setGeneration(last, handles::lastGeneration);
    auto made = std::make_optional(checkedptr::range(p, 7));
    EXPECT_NE(handles::nextFree(), last) << "the range took the handle";
    const auto stale = made->begin() + 2;
    EXPECT_EQ(*stale, 23);
    made.reset();
    EXPECT_NE(handles::nextFree(), last) << "retired, not freed";
    CoutCapture cap;
    EXPECT_EQ(*stale, 0);
    EXPECT_EQ(cap.take(), endedLine);
    std::vector<checkedptr::checked_range<int>> later;
    for (int round = 0; round < 200; ++round) {
        EXPECT_NE(handles::nextFree(), last);
        later.push_back(checkedptr::range(p, 7));
        if (round % 2 == 1) later.erase(later.begin());
    }
    EXPECT_EQ(stale[1], 0);
    EXPECT_EQ(cap.take(), endedLine);
}

// A handle goes through each of its generations, one range after another,
// and is retired after its last: every range until then takes it and reaches
// its own elements, no range takes it after, and iterators of its first and
// last ranges report. Where the generations are too many to walk (a 32-bit
// target), the walk starts a thousand before the last.
TEST(Range, AHandleWalksItsGenerationsThenRetires) {
    using handles = checkedptr::detail::handles_probe<int>;
    using keys = checkedptr::detail::range_keys;
    const ptr<int> p(sample());
    const std::vector<int> v = sample();
    { const auto warm = checkedptr::range(p, 7); }
    const auto* const h = handles::nextFree();
    if (handles::lastGeneration - (h->tag & keys::generations) > (std::uint64_t{1} << 22))
        handles::setGeneration(h, handles::lastGeneration - 1000);
    const std::uint64_t walk = handles::lastGeneration - (h->tag & keys::generations) + 1;
    std::vector<checkedptr::checked_iterator<int>> stale;
    std::uint64_t misplaced = 0, wrong = 0;
    for (std::uint64_t round = 0; round < walk + 100; ++round) {
        const bool mine = handles::nextFree() == h;
        if (mine != (round < walk)) ++misplaced;
        const auto from = static_cast<int>(round % 3);
        const auto r = checkedptr::range(p + from, 4);
        if (r.begin()[1] != v[from + 1]) ++wrong;
        if (mine && (round == 0 || round + 1 == walk)) stale.push_back(r.begin() + 1);
    }
    EXPECT_EQ(misplaced, 0U) << "the handle served exactly its " << walk << " generations";
    EXPECT_EQ(wrong, 0U);
    ASSERT_EQ(stale.size(), 2U);
    CoutCapture cap;
    for (const auto& s : stale) EXPECT_EQ(*s, 0);
    EXPECT_EQ(cap.take(), endedLine + endedLine);
    std::vector<checkedptr::checked_range<int>> later;
    for (int round = 0; round < 200; ++round) {
        EXPECT_NE(handles::nextFree(), h);
        later.push_back(checkedptr::range(p, 7));
    }
    EXPECT_EQ(stale[0] - stale[0], 0);
    EXPECT_EQ(stale[1][1], 0);
    EXPECT_EQ(cap.take(), endedLine);
}

// A global range that a static initialiser of an earlier file copies before
// the range's own constructor ran (range_static_init.cpp): the copy is an
// empty range, and neither it nor the original touches a handle.
struct EarlyLook {
    bool beforeItsConstructor;
    bool empty;
    std::size_t size;
    bool baseUnattached;
};
// Before every initialiser of the default priority.
__attribute__((init_priority(101))) const EarlyLook earlyLook = [] {
    const bool before = !laterFileInitialised;
    const checkedptr::checked_range<int> copy = rangeOfALaterFile;
    checkedptr::checked_range<int> assigned;
    assigned = copy;
    return EarlyLook{before, copy.empty(), assigned.size(),
                     checkedptr::detail::access::block(copy.begin().base()) == nullptr};
}();

TEST(Range, ACopyOfARangeBeforeItsConstructorRan) {
    EXPECT_TRUE(earlyLook.beforeItsConstructor) << "the look came first";
    EXPECT_TRUE(earlyLook.empty);
    EXPECT_EQ(earlyLook.size, 0U);
    EXPECT_TRUE(earlyLook.baseUnattached);
    EXPECT_TRUE(rangeOfALaterFile.empty());
}

// A comparator that resizes the block in the middle of a sort: every access
// after it reports, the storage the resize freed is never read (AddressSanitizer
// would stop the test), and the new storage is never written.
TEST(Range, AResizeByTheComparatorIsCaught) {
    for (const int n : {4, 128}) {
        SCOPED_TRACE(n);
        ptr<int> p(64);
        for (int i = 0; i < 64; ++i) p[i] = 64 - i;
        const auto r = checkedptr::range(p, 64);
        int calls = 0;
        std::vector<int> atResize;
        CoutCapture cap;
        // False from the resize on, so that the sort ends whatever it reads.
        std::sort(r.begin(), r.end(), [&](int a, int b) {
            if (++calls == 40) {
                p.reSize(n);
                atResize.assign(checkedptr::data(p, n), checkedptr::data(p, n) + n);
            }
            return calls < 40 && a < b;
        });
        const std::string printed = cap.take();
        ASSERT_FALSE(printed.empty());
        for (std::size_t at = 0; at < printed.size(); at += rangeLine.size())
            ASSERT_EQ(printed.substr(at, rangeLine.size()), rangeLine);
        EXPECT_EQ(std::vector<int>(checkedptr::data(p, n), checkedptr::data(p, n) + n), atResize);
        ptr<int> reset(1);
        reset[1] = 0;
        (void)cap.take();
    }
}

// Distances: within one block across ranges, as for pointers; across blocks,
// without blocks, or from an ended range, a diagnostic and 0.
TEST(Range, DistancesWithinOneBlockOnly) {
    const ptr<int> p(sample());
    const ptr<int> q(sample());
    const ptr<int> none = nullptr;
    const auto all = checkedptr::range(p, 7);
    const auto part = checkedptr::range(p + 1, 3);
    const auto elsewhere = checkedptr::range(q, 7);
    const auto stale = checkedptr::range(ptr<int>(5), 5).begin();
    const std::string blocksLine = "  subtracting pointers of different blocks\n";
    struct Case {
        const char* what;
        std::function<std::ptrdiff_t()> distance;
        std::ptrdiff_t expected;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {"two ranges of one block", [&] { return all.end() - part.begin(); }, 6, ""},
        {"and back", [&] { return part.begin() - all.end(); }, -6, ""},
        {"a range's own ends", [&] { return part.end() - part.begin(); }, 3, ""},
        {"two blocks", [&] { return elsewhere.begin() - all.begin(); }, 0, blocksLine},
        {"a block and none", [&] { return checkedptr::range(none, 0).begin() - all.begin(); }, 0, blocksLine},
        {"none at one position", [&] { return checkedptr::range(none, 0).size(); }, 0, ""},
        {"none, two positions", [&] { return checkedptr::range(none, 3).size(); }, 0, blocksLine},
        {"a range across blocks", [&] { return checkedptr::range(p, q).size(); }, 0, blocksLine},
        {"a default iterator", [&] { return checkedptr::checked_iterator<int>() - all.begin(); }, 0,
         blocksLine},
        {"an ended range", [&] { return all.begin() - stale; }, 0, endedLine},
        {"one ended iterator's own steps", [&] { return (stale + 4) - stale; }, 4, ""},
    };
    CoutCapture cap;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.distance(), c.expected);
        EXPECT_EQ(cap.take(), c.printed);
    }
}

}  // namespace
