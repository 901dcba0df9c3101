// Pointers as iterators of the standard algorithms: the same results as over a
// std::vector, and a range that runs one past its block reaches the dummy, never
// memory. Over such a range the algorithm behaves as over a vector with one more
// element, the dummy, which the comparison below relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <numeric>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "checkedptr/ptr.h"
#include "support.h"

using testing_support::CoutCapture;

namespace {

const std::string rangeLine = "  pointer dereference out of range\n";

struct rec {
    int key = 0;
    double weight = 0;
    friend bool operator<(const rec& a, const rec& b) { return a.key < b.key; }
    friend bool operator==(const rec& a, const rec& b) { return a.key == b.key && a.weight == b.weight; }
};
int operator+(int sum, const rec& r) { return sum + r.key; }

template <class E>
E element(int k) {
    const int key = (k * 7 + 3) % 11;
    if constexpr (std::is_same_v<E, int>)
        return key;
    else
        return rec{key, k * 0.5};
}

// Larger than every element, so that a search probes the last position.
template <class E>
E beyond() {
    if constexpr (std::is_same_v<E, int>)
        return 100;
    else
        return rec{100, 0};
}

// Each case runs one algorithm over [first, last) and yields a number to compare.
struct Sort {
    static constexpr const char* name = "sort";
    static constexpr bool stepsOnly = false;  // keeps first + n in an iterator of its own
    template <class It>
    static long long run(It first, It last) {
        std::sort(first, last);
        return 0;
    }
};
struct Reverse {
    static constexpr const char* name = "reverse";
    static constexpr bool stepsOnly = true;
    template <class It>
    static long long run(It first, It last) {
        std::reverse(first, last);
        return 0;
    }
};
struct LowerBound {
    static constexpr const char* name = "lower_bound";
    static constexpr bool stepsOnly = true;
    template <class It>
    static long long run(It first, It last) {
        using E = typename std::iterator_traits<It>::value_type;
        return std::lower_bound(first, last, beyond<E>()) - first;
    }
};
struct Copy {
    static constexpr const char* name = "copy";
    static constexpr bool stepsOnly = true;
    template <class It>
    static long long run(It first, It last) {
        // The upper half down onto the lower, overlapping as copy allows.
        const It upper(first + (last - first) / 2);
        return std::copy(upper, last, first) - first;  // NOLINT(readability-suspicious-call-argument)
    }
};
struct Accumulate {
    static constexpr const char* name = "accumulate";
    static constexpr bool stepsOnly = true;
    template <class It>
    static long long run(It first, It last) {
        return std::accumulate(first, last, 0);
    }
};

// Runs Case over a block of n elements made through P (ptr or sptr), the range
// running extra elements past it, and over a vector of n + extra.
template <class Case, template <class> class P, class E>
void check(int n, int extra) {
    SCOPED_TRACE(std::string(Case::name) + ", " + std::to_string(n) + " elements, " + std::to_string(extra) +
                 " past the block");
    CoutCapture cap;
    ptr<E> none(0);
    const E dummyBefore = none[0];
    cap.take();

    std::vector<E> v;
    P<E> block(n);
    for (int k = 0; k < n; ++k) {
        v.push_back(element<E>(k));
        block[k] = v.back();
    }
    if (extra) v.push_back(dummyBefore);
    const long long expected = Case::run(v.begin(), v.end());

    long long result;
    if constexpr (Case::stepsOnly || std::is_same_v<P<E>, ptr<E>>)
        result = Case::run(block, P<E>(block + (n + extra)));
    else
        result = Case::run(ptr<E>(block), block + (n + extra));
    const std::string out = cap.take();

    EXPECT_EQ(result, expected);
    for (int k = 0; k < n; ++k) EXPECT_TRUE(block[k] == v[static_cast<std::size_t>(k)]) << "element " << k;
    if (extra == 0) {
        EXPECT_EQ(out, "");
        return;
    }
    ASSERT_FALSE(out.empty()) << "the position past the block was reached";
    for (std::size_t at = 0; at < out.size(); at += rangeLine.size())
        ASSERT_EQ(out.compare(at, rangeLine.size(), rangeLine), 0) << "only range diagnostics: " << out;
    const E dummyAfter = none[0];
    EXPECT_TRUE(dummyAfter == v.back()) << "the dummy stood in for the element past the block";
    cap.take();
}

template <class... Cases>
void checkAll() {
    for (const int n : {1, 2, 17, 40}) {
        for (const int extra : {0, 1}) {
            (check<Cases, ptr, int>(n, extra), ...);
            (check<Cases, sptr, rec>(n, extra), ...);
        }
    }
}

TEST(Iterator, AlgorithmsAgreeWithAVector) {
    if (checkedptr::fail_fast) GTEST_SKIP() << "goes on after a violation, which ends a fail-fast build";
    checkAll<Sort, Reverse, LowerBound, Copy, Accumulate>();
}

TEST(Iterator, OutputAndInputOfOtherContainers) {
    if (checkedptr::fail_fast) GTEST_SKIP() << "goes on after a violation, which ends a fail-fast build";
    ptr<int> p(3);
    const std::vector<int> source = {4, 5, 6, 7};
    CoutCapture cap;
    std::copy(source.begin(), source.end() - 1, p);
    EXPECT_EQ(cap.take(), "");
    std::vector<int> back;
    std::copy(p, p + 3, std::back_inserter(back));
    EXPECT_EQ(back, (std::vector<int>{4, 5, 6}));
    std::copy(source.begin(), source.end(), p);  // one more than the block holds
    EXPECT_EQ(cap.take(), rangeLine);
    EXPECT_EQ(ptr<int>(0)[0], 7);  // the write went to the dummy
    EXPECT_EQ(cap.take(), "  dereferencing null pointer\n");
    ptr<int>(0)[0] = 0;
}

TEST(Iterator, TraitsAndDistance) {
    using traits = std::iterator_traits<ptr<double>>;
    static_assert(std::is_same_v<traits::iterator_category, std::random_access_iterator_tag>);
    static_assert(std::is_same_v<traits::value_type, double>);
    static_assert(std::is_same_v<traits::reference, double&>);
    static_assert(std::is_same_v<traits::difference_type, std::ptrdiff_t>);
    static_assert(std::is_same_v<std::iterator_traits<sptr<rec>>::value_type, rec>);
    ptr<double> p(8);
    EXPECT_EQ(std::distance(p, p + 8), 8);
    ptr<double> q = p;
    std::advance(q, 5);
    EXPECT_EQ(q - p, 5);
    EXPECT_EQ(std::next(p, 3) - p, 3);
    EXPECT_EQ((2 + p) - p, 2);
    sptr<rec> s(4);
    s[3].key = 9;
    EXPECT_EQ((3 + s)[0].key, 9);
}

}  // namespace
