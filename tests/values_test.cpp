// Values in: make_ptr and make_sptr, the fill constructor and the container
// constructor, and which constructor a pair of arguments picks.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "checkedptr/ptr.h"
#include "support.h"

using testing_support::blockBytes;
using testing_support::CoutCapture;
using testing_support::State;
using testing_support::stateOf;
using testing_support::TraceOn;

namespace {

struct Node {
    int value;
    sptr<Node> next;
};

// Counts constructions by kind, to show what a constructor builds.
struct tally {
    static inline int defaults = 0, copies = 0, assignments = 0;
    int v = 0;
    tally() { ++defaults; }
    explicit tally(int x) : v(x) { ++defaults; }
    tally(const tally& o) : v(o.v) { ++copies; }
    tally& operator=(const tally& o) {
        v = o.v;
        ++assignments;
        return *this;
    }
    ~tally() = default;
    static void reset() { defaults = copies = assignments = 0; }
};

struct Point {
    int x, y;
    Point() : x(-1), y(-1) {}
    Point(int a, int b) : x(a), y(b) {}
};

TEST(MakePtr, OneNodeFromValuesAllocatesOneBlock) {
    const int base = RCobj<Node>::allocBytes;
    sptr<Node> n = checkedptr::make_sptr<Node>(5);
    EXPECT_EQ(RCobj<Node>::allocBytes - base, blockBytes<Node>(1));
    EXPECT_EQ(n->value, 5);
    EXPECT_FALSE(n->next);  // left out: unattached, as in the library's own blocks
    EXPECT_FALSE(stateOf(n->next).attached);
    sptr<Node> m = checkedptr::make_sptr<Node>(6, n);
    EXPECT_EQ(RCobj<Node>::allocBytes - base, 2 * blockBytes<Node>(1));
    EXPECT_EQ(m->next->value, 5);
    EXPECT_EQ(stateOf(n).refCnt, 2);
    const State s = stateOf(m);
    EXPECT_EQ(s.max, 1);
    EXPECT_EQ(s.refCnt, 1);
    EXPECT_EQ(s.index, 0);
}

TEST(MakePtr, ConstructorsAndScalars) {
    const ptr<Point> p = checkedptr::make_ptr<Point>(3, 4);
    EXPECT_EQ(p[0].x, 3);
    EXPECT_EQ(p[0].y, 4);
    EXPECT_EQ(checkedptr::make_ptr<Point>()[0].x, -1);
    EXPECT_EQ(checkedptr::make_ptr<int>(7)[0], 7);
    EXPECT_EQ(checkedptr::make_ptr<int>()[0], 0);
    const ptr<const double> d = checkedptr::make_ptr<const double>(2.5);
    EXPECT_EQ(*d, 2.5);
    const sptr<std::string> s = checkedptr::make_sptr<std::string>(3, 'z');
    EXPECT_EQ(*s, "zzz");
    EXPECT_EQ(s->size(), 3U);
    tally::reset();
    const ptr<tally> t = checkedptr::make_ptr<tally>(9);
    EXPECT_EQ(tally::defaults + tally::copies + tally::assignments, 1);  // made in place
    EXPECT_EQ(t[0].v, 9);
}

TEST(MakePtr, AThrowingConstructorLeavesNothingBehind) {
    struct Fails {
        Fails() = default;
        explicit Fails(int) { throw 1; }
    };
    const int base = RCobj<Fails>::allocBytes;
    const TraceOn<Fails> trace;  // a block or pointer that goes would print a line
    CoutCapture cap;
    EXPECT_THROW(checkedptr::make_ptr<Fails>(1), int);
    EXPECT_THROW(checkedptr::make_sptr<const Fails>(2), int);
    EXPECT_EQ(cap.take(), "");  // as with a throwing new Fails(1): no block was ever made
    EXPECT_EQ(RCobj<Fails>::allocBytes, base);
}

// n copies of a value: the count says so, and so do the construction counts.
TEST(Fill, MakesNCopiesOfTheValue) {
    struct Case {
        long long n;
        int max;
    };
    for (const Case c : {Case{3, 3}, Case{1, 1}, Case{0, 0}, Case{-2, 0}}) {
        SCOPED_TRACE(c.n);
        const ptr<int> p(c.n, 42);
        EXPECT_EQ(stateOf(p).max, c.max);
        EXPECT_EQ(stateOf(p).attached, c.max > 0);
        for (int i = 0; i < c.max; ++i) EXPECT_EQ(p[i], 42);
        const sptr<double> s(static_cast<unsigned short>(c.max), 0.5);
        for (int i = 0; i < c.max; ++i) EXPECT_EQ(s[i], 0.5);
    }
#if defined(__SIZEOF_INT128__)
    // 128-bit counts in every dialect, as for the other integer types.
    __extension__ using int128 = __int128;
    __extension__ using uint128 = unsigned __int128;
    const ptr<int> wide(int128{3}, 9);
    EXPECT_EQ(stateOf(wide).max, 3);
    EXPECT_EQ(wide[2], 9);
    EXPECT_EQ(stateOf(sptr<int>(uint128{2}, 1)).max, 2);
    EXPECT_FALSE(stateOf(ptr<int>(-(int128{1} << 64) + 3, 1)).attached);  // narrowed: 3
#endif
    const tally seven(7);
    tally::reset();
    ptr<tally> t(std::size_t{4}, seven);
    EXPECT_EQ(tally::assignments, 4);
    EXPECT_EQ(tally::copies, 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t[i].v, 7);
}

// The hash-table case: eight null links, and not one node.
TEST(Fill, NullLinksAllocateNoNode) {
    const int nodes = RCobj<Node>::allocBytes;
    const ptr<sptr<Node>> table(8, nullptr);
    EXPECT_EQ(RCobj<Node>::allocBytes, nodes);
    EXPECT_EQ(RCobj<sptr<Node>>::allocBytes, blockBytes<sptr<Node>>(8));
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(stateOf(table[i]).attached);
    // Eight links to one node share it.
    sptr<Node> one = checkedptr::make_sptr<Node>(1);
    const ptr<sptr<Node>> shared(8, one);
    EXPECT_EQ(stateOf(one).refCnt, 9);
    EXPECT_EQ(shared[7]->value, 1);
    // The default-constructed elements of a plain block still each allocate one.
    const int before = RCobj<Node>::allocBytes;
    const ptr<sptr<Node>> eager(2);
    EXPECT_EQ(RCobj<Node>::allocBytes - before, 2 * blockBytes<Node>(1));
}

// Counts the elements made, to show which fill constructors make one.
struct Made {
    static inline int count = 0;
    Made() { ++count; }
};
// Not a pointer itself, but holds one.
struct Holder {
    sptr<Made> link;
};
// Its own constructor uses its pointer member.
struct Counter {
    ptr<int> hits;
    Counter() { hits[0] = 1; }
};

// Elements that are pointers start unattached; elements of any other type are
// built as ptr(n) builds them, pointers in them included, and then assigned.
TEST(Fill, OnlyPointerElementsStartUnattached) {
    const auto made = [](auto filled) {
        const int before = Made::count;
        filled();
        return Made::count - before;
    };
    EXPECT_EQ(made([] { ptr<sptr<Made>>(3, nullptr); }), 0);
    EXPECT_EQ(made([] { ptr<ptr<Made>>(3, nullptr); }), 0);
    EXPECT_EQ(made([] { sptr<ptr<const Made>>(3, nullptr); }), 0);
    EXPECT_EQ(made([] { ptr<const sptr<const Made>>(3, nullptr); }), 0);
    EXPECT_EQ(made([] { ptr<Holder>(3, Holder{nullptr}); }), 3);
    EXPECT_EQ(made([] { ptr<Holder>(3); }), 3);

    const Counter c;
    const std::uint64_t before = checkedptr::violation_count();
    CoutCapture cap;
    const ptr<Counter> filled(3, c);
    EXPECT_EQ(cap.take(), "");  // each constructor's hits[0] had its block
    EXPECT_EQ(checkedptr::violation_count(), before);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(filled[i].hits[0], 1);
    EXPECT_EQ(stateOf(c.hits).refCnt, 4);  // the copies share c's block
}

// Two integers: a count and a value. Null values and a count: no values to
// copy, an empty pointer for a count of 0 (see NullValues below).
static_assert(std::is_constructible_v<ptr<int>, std::nullptr_t, int>);
static_assert(std::is_constructible_v<sptr<int>, std::nullptr_t, long>);
static_assert(std::is_constructible_v<ptr<int>, const int*, int>);
static_assert(!std::is_constructible_v<ptr<ptr<int>>, int, int>);  // an int is no ptr<int>

TEST(Fill, TwoIntegersAreACountAndAValue) {
    const ptr<int> zero(0, 5);  // no copies of 5, not five values from address 0
    EXPECT_FALSE(stateOf(zero).attached);
    const ptr<int> five(5, 0);
    EXPECT_EQ(stateOf(five).max, 5);
    const ptr<long> longs(0, 5);
    EXPECT_FALSE(stateOf(longs).attached);
    const ptr<double> halves(2, 1);
    EXPECT_EQ(halves[1], 1.0);
    const int values[] = {3, 4};
    const ptr<int> copied(values, 2);
    EXPECT_EQ(copied[1], 4);
    const int* none = nullptr;
    const ptr<int> nothing(none, 0);
    EXPECT_FALSE(stateOf(nothing).attached);
}

// Its assignment throws at the call that counts left down to 0.
struct Fragile {
    static inline int left = 0;
    Fragile() = default;
    Fragile(const Fragile&) = default;
    Fragile& operator=(const Fragile&) {
        if (--left == 0) throw 2;
        return *this;
    }
    ~Fragile() = default;
};

TEST(Fill, AThrowingCopyLeavesNothingBehind) {
    const int base = RCobj<Fragile>::allocBytes;
    Fragile::left = 3;
    EXPECT_THROW(ptr<Fragile>(5, Fragile{}), int);
    EXPECT_EQ(RCobj<Fragile>::allocBytes, base);
}

// The container constructor copies every element, and nothing more.
TEST(Container, CopiesAContiguousContainer) {
    const std::vector<int> v{3, 1, 4, 1, 5};
    const ptr<int> fromVector(v);
    EXPECT_EQ(stateOf(fromVector).max, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(fromVector[i], v[static_cast<std::size_t>(i)]);
    const std::array<double, 2> a{0.5, 1.5};
    const sptr<double> fromArray(a);
    EXPECT_EQ(fromArray[1], 1.5);
    const ptr<char> fromString(std::string("abc"));
    EXPECT_EQ(stateOf(fromString).max, 3);  // the characters, not the terminator
    const ptr<char> fromLiteral("abc");
    EXPECT_EQ(stateOf(fromLiteral).max, 4);  // a built-in array: all four
    const ptr<const int> view(v);
    EXPECT_EQ(view[4], 5);
    EXPECT_FALSE(stateOf(ptr<int>(std::vector<int>{})).attached);
    std::vector<int> changed = v;
    const ptr<int> copy(changed);
    changed[0] = 99;
    EXPECT_EQ(copy[0], 3);
}

static_assert(!std::is_convertible_v<std::vector<int>, ptr<int>>);  // explicit
static_assert(!std::is_constructible_v<ptr<int>, std::vector<long>>);
static_assert(!std::is_constructible_v<ptr<char>, std::vector<bool>>);

}  // namespace

namespace {

// Null values: an empty pointer for a count of 0 or less, as callers of
// ptr<T>(nullptr, 0) rely on; with a positive count, literal or variable,
// nothing to copy: a violation, and the block made as ptr<T>(n) makes it.
TEST(NullValues, ACountOfZeroIsEmptyAndAPositiveOneIsAViolation) {
    const ptr<int> none(nullptr, 0);
    const sptr<int> alsoNone(nullptr, 0);
    const ptr<int> negative(nullptr, -3L);
    EXPECT_FALSE(stateOf(none).attached);
    EXPECT_FALSE(stateOf(alsoNone).attached);
    EXPECT_FALSE(stateOf(negative).attached);
    const int* const values = nullptr;
    struct Case {
        const char* what;
        std::function<ptr<int>()> make;
    };
    const Case cases[] = {
        {"literal", [] { return ptr<int>(nullptr, 3); }},
        {"variable", [values] { return ptr<int>(values, 3); }},
        {"wide count", [values] { return ptr<int>(values, std::size_t{3}); }},
        {"sptr", [] { return ptr<int>(sptr<int>(nullptr, 3)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CoutCapture cap;
        const ptr<int> p = c.make();
        EXPECT_EQ(cap.take(), "  dereferencing null pointer\n");
        EXPECT_EQ(stateOf(p).max, 3);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(p[i], 0);
        EXPECT_EQ(cap.take(), "");
    }
}

}  // namespace
