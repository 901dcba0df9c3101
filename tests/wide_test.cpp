// Counts, indexes and moves of integral types other than int: each works on its
// exact value, never on what narrowing it to int would give. A position is an
// address, so a move wraps at the width of one (2^32 bytes on the 32-bit target);
// an index does not.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "checkedptr/ptr.h"
#include "support.h"

using testing_support::CoutCapture;
using testing_support::inChild;
using testing_support::stateOf;

namespace {

// Picks the expected result in cases where a far move either keeps its full distance or wraps,
// depending on the target.
constexpr bool wideAddresses = sizeof(void*) == 8;
// Adding or taking away this value leaves the low 32 bits alone, so twoTo32 + 1 cut to an int
// would be 1. The cases use it to turn a value far out of bounds into one that would look valid if
// it were narrowed.
constexpr std::int64_t twoTo32 = std::int64_t{1} << 32;

const std::string rangeLine = "  pointer dereference out of range\n";

// One index tried through both forms of operator[]: the one on a non-const ptr that returns a
// reference and the one on a const ptr that returns a value. The std::function members hide the
// index type, so one table can mix them.
struct IndexCase {
    std::string what;
    std::function<void(ptr<int>&)> setup;
    std::function<int&(ptr<int>&)> byReference;
    std::function<int(const ptr<int>&)> byValue;
    // Counted from the start of the block, not from where setup leaves the pointer: index 2 used
    // from element 1 would be element 3.
    int element;  // the element reached, or -1 for none
    std::string diagnostic;
};

template <class I>
IndexCase at(
    const char* type, I i, int element, std::function<void(ptr<int>&)> setup = [](ptr<int>&) {},
    const char* how = "", std::string diagnostic = rangeLine) {
    return {std::string(type) + " " + std::to_string(i) + how,
            std::move(setup),
            [i](ptr<int>& p) -> int& { return p[i]; },
            [i](const ptr<int>& p) { return p[i]; },
            element,
            element < 0 ? std::move(diagnostic) : ""};
}

TEST(Wide, IndexesLandWhereTheirExactValueSays) {
    if (checkedptr::fail_fast) GTEST_SKIP() << "goes on after a violation, which ends a fail-fast build";
    // Builds a setup that moves the pointer to element k, so that the index under test is applied
    // from there.
    const auto from = [](int k) { return [k](ptr<int>& p) { p += k; }; };
    const IndexCase cases[] = {
        at("size_t", std::size_t{3}, 3),
        at("unsigned char", static_cast<unsigned char>(9), 9),
        at("short", static_cast<short>(-1), -1),
        at("long long", twoTo32 + 1, -1),  // narrowed: element 1
        at("uint64_t", std::uint64_t{1} << 32 | 1, -1),
        at("size_t", static_cast<std::size_t>(-1), -1, from(1), " from element 1"),  // wrapped: element 0
        at("long long", -twoTo32 + 2, -1, from(2), " from element 2"),               // narrowed: element 4
        at("long long", LLONG_MIN, -1),
        at("long long", LLONG_MAX, -1, from(5), " from element 5"),
        at("unsigned long long", ULLONG_MAX, -1, from(9), " from element 9"),
        // Back from a far position: exact on a 64-bit target, where the move
        // did not wrap; on the 32-bit one the move of 2^33 elements wrapped onto
        // element 0 and the index leaves the block.
        at(
            "long long", -(twoTo32 * 2) + 2, wideAddresses ? 2 : -1, [](ptr<int>& p) { p += twoTo32 * 2; },
            " after += 2^33"),
        at(
            "long long", INT_MAX + 3LL, wideAddresses ? 3 : -1, [](ptr<int>& p) { p -= INT_MAX; },
            " after -= INT_MAX"),
        at(
            "uint64_t", std::uint64_t{4}, 4, [](ptr<int>& p) { (p += twoTo32 << 8) -= twoTo32 << 8; },
            " after a far move and back"),
        at(
            "long long", twoTo32, -1, [](ptr<int>& p) { p.reSize(0); }, " on an emptied block",
            "  dereferencing unallocated memory\n"),
        at(
            "long long", -twoTo32, -1, [](ptr<int>& p) { p = nullptr; }, " unattached",
            "  dereferencing null pointer\n"),
    };
    for (const IndexCase& c : cases) {
        SCOPED_TRACE(c.what);
        ptr<int> p(10);
        // Element k holds 100 + k, so a value read back tells which element it came from and can't
        // be mistaken for the 0 of the dummy.
        for (int k = 0; k < 10; ++k) p[k] = 100 + k;
        // Taken before setup runs, because setup may move the pointer, empty its block or detach
        // it. Afterwards it serves only for comparing addresses.
        int* const first = &p[0];
        c.setup(p);
        CoutCapture cap;
        int& r = c.byReference(p);
        EXPECT_EQ(cap.take(), c.diagnostic);
        const int value = c.byValue(p);
        // The const access has to print the same text again by itself; the take() above has
        // already removed what the first access printed.
        EXPECT_EQ(cap.take(), c.diagnostic);
        if (c.element >= 0) {
            EXPECT_EQ(&r, first + c.element);
            EXPECT_EQ(value, 100 + c.element);
        } else {
            // An index that reaches nothing yields a reference to one shared dummy, the same
            // object an unattached ptr<int> gives, so comparing addresses identifies it.
            EXPECT_EQ(&r, &ptr<int>(0)[0]) << "the dummy";
            EXPECT_EQ(value, 0) << "the by-value dummy";
            // The unattached pointer indexed just above for the dummy's address prints a
            // diagnostic of its own, which is dropped here.
            cap.take();
        }
    }
}

TEST(Wide, MovesAreExactUpToTheWidthOfAnAddress) {
    struct Case {
        const char* what;
        std::function<void(ptr<int>&)> move;
        // Expected position in elements from the start of the block. It may be negative or far
        // past the end, as a move alone is not checked against the bounds.
        long long index;
    };
    const Case cases[] = {
        {"+= size_t 3", [](ptr<int>& p) { p += std::size_t{3}; }, 3},
        {"-= uint64_t 2", [](ptr<int>& p) { p -= std::uint64_t{2}; }, -2},
        {"+= long long -5", [](ptr<int>& p) { p += -5LL; }, -5},
        {"p + size_t 4", [](ptr<int>& p) { p = p + std::size_t{4}; }, 4},
        {"size_t 4 + p", [](ptr<int>& p) { p = std::size_t{4} + p; }, 4},
        {"p - short 3", [](ptr<int>& p) { p = p - static_cast<short>(3); }, -3},
        {"2^40 there and back",
         [](ptr<int>& p) {
             // With 4-byte ints this is 2^40 elements or 2^42 bytes. A 64-bit address really goes
             // there and returns; a 32-bit one wraps by a whole multiple of 2^32 bytes, so each
             // step leaves it at 0.
             p += twoTo32 << 8;
             p -= twoTo32 << 8;
         },
         0},
        {"+= 2^32 + 1", [](ptr<int>& p) { p += twoTo32 + 1; }, wideAddresses ? twoTo32 + 1 : 1},
        // 2^64 - 1 elements is more than any address space: the move wraps to -1.
        {"+= ULLONG_MAX", [](ptr<int>& p) { p += ULLONG_MAX; }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ptr<int> p(10);
        CoutCapture cap;
        c.move(p);
        EXPECT_EQ(cap.take(), "");
        EXPECT_EQ(stateOf(p).index, c.index);
        // Forms such as p = p + 4 go through a temporary pointer, which must have given up its
        // share of the block by now.
        EXPECT_EQ(stateOf(p).refCnt, 1);
    }
}

TEST(Wide, CountsOfAnyType) {
    struct Case {
        const char* what;
        std::function<ptr<int>()> make;
        int max;  // -1: unattached
    };
    const int values[] = {5, 6, 7};
    const Case cases[] = {
        {"ptr(size_t 4)", [] { return ptr<int>(std::size_t{4}); }, 4},
        {"sptr(uint8_t 2)", [] { return ptr<int>(sptr<int>(std::uint8_t{2})); }, 2},
        {"ptr(-2^32 + 5)", [] { return ptr<int>(-twoTo32 + 5); }, -1},  // narrowed: 5
        {"ptr(LLONG_MIN)", [] { return ptr<int>(LLONG_MIN); }, -1},
        {"ptr(short -3)", [] { return ptr<int>(static_cast<short>(-3)); }, -1},
        {"ptr(values, size_t 3)", [&values] { return ptr<int>(values, std::size_t{3}); }, 3},
        {"ptr(values, -2^32 + 2)", [&values] { return ptr<int>(values, -twoTo32 + 2); }, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ptr<int> p = c.make();
        const testing_support::State s = stateOf(p);
        EXPECT_EQ(s.attached, c.max >= 0);
        // For an unattached pointer -1 is only a marker in the table, not a count to compare.
        if (c.max >= 0) {
            EXPECT_EQ(s.max, c.max);
        }
    }
    ptr<int> q(values, std::size_t{3});
    // The checks above look at the count alone; this one shows that the array's values arrive too,
    // up to the last of the three.
    EXPECT_EQ(q[2], 7);

    struct Resize {
        const char* what;
        int before;  // -1: unattached, 0: an emptied block
        std::function<int(ptr<int>&)> resize;
        int max;  // after; -1: unattached
        // The return value of reSize(). It is not a plain sign of a changed size: a negative count
        // gives 0 on an attached pointer and empties its block, but gives 1 on an unattached
        // pointer, which stays unattached.
        int result;
    };
    const Resize resizes[] = {
        {"size_t 6", 3, [](ptr<int>& p) { return p.reSize(std::size_t{6}); }, 6, 1},
        {"-2^32 + 3", 3, [](ptr<int>& p) { return p.reSize(-twoTo32 + 3); }, 0, 0},  // narrowed: 3
        {"long long -1 on an emptied block", 0, [](ptr<int>& p) { return p.reSize(-1LL); }, 0, 0},
        {"unsigned 2 on an unattached pointer", -1, [](ptr<int>& p) { return p.reSize(2u); }, 2, 1},
        {"-2^32 on an unattached pointer", -1, [](ptr<int>& p) { return p.reSize(-twoTo32); }, -1, 1},
    };
    for (const Resize& r : resizes) {
        SCOPED_TRACE(r.what);
        ptr<int> p(r.before < 0 ? 0 : 3);
        // An emptied block has to be made in two steps, from 3 elements down to 0, because
        // constructing with 0 gives an unattached pointer instead.
        if (r.before == 0) p.reSize(0);
        EXPECT_EQ(r.resize(p), r.result);
        const testing_support::State s = stateOf(p);
        EXPECT_EQ(s.attached, r.max >= 0);
        if (r.max >= 0) {
            EXPECT_EQ(s.max, r.max);
        }
    }

    // The block class takes counts of other types directly as well, without a ptr around it.
    RCobj<int> block(std::size_t{3});
    EXPECT_EQ(block._max, 3);
    EXPECT_EQ(block.reSize(std::uint64_t{5}), 1);
    EXPECT_EQ(block._max, 5);
}

// Each of these failures ends the process with status 1, so every case runs in a child process and
// is judged by its exit and output.
TEST(WideDeathTest, CountsBeyondABlockAreAllocationFailures) {
    struct Case {
        const char* what;
        std::function<void()> run;
        std::string message;
    };
    const std::string ctor = "memory alloc failure in RCobj()\n";
    const std::string resize = "memory allocation failure in RCobj<T>::reSize()\n";
    // Static, so that the lambda below can use it without a capture. It holds two values while
    // that case asks for 2^31, so the case relies on the count being refused before the elements
    // are read.
    static const int values[] = {1, 2};
    const Case cases[] = {
        {"ptr(2^32 + 1)", [] { ptr<int> p(std::uint64_t{1} << 32 | 1); }, ctor},  // narrowed: 1
        {"ptr(2^32 - 1)", [] { ptr<int> p(twoTo32 - 1); }, ctor},                 // narrowed: -1
        {"ptr(values, 2^31)", [] { ptr<int> p(values, std::uint32_t{1} << 31); }, ctor},
        {"sptr(INT_MAX + 1u)", [] { sptr<int> p(INT_MAX + 1u); }, ctor},
        {"reSize(2^32 + 2) of an attached pointer",
         [] {
             // The block already has 2 elements, so a count narrowed to 2 would look like a resize
             // to the same size and succeed.
             ptr<int> p(2);
             p.reSize(std::uint64_t{1} << 32 | 2);
         },
         resize},
        {"reSize(2^32) of an unattached pointer",
         [] {
             // With no block to resize, reSize() has to construct one, which is why the
             // constructor's message is expected here and not the one for resizing.
             ptr<int> p(0);
             p.reSize(twoTo32);
         },
         ctor},
        {"RCobj(2^31)", [] { RCobj<int> b(std::int64_t{1} << 31); }, ctor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testing_support::ChildResult r = inChild(c.run);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.message);
    }
}

#if defined(__SIZEOF_INT128__)
// __extension__ keeps the compiler from warning about the non-standard type in pedantic builds.
__extension__ using int128 = __int128;
__extension__ using uint128 = unsigned __int128;

// The handler is a plain function that gets only the violation, so it hands the index to the test
// through this variable. The test sets it to 0 before each access, so that a value left from an
// earlier one can't pass for a new report.
long long lastIndex = 0;
void recordIndex(const checkedptr::violation& v) { lastIndex = v.index; }

// 128-bit integers, which convert to int without a warning, work on their exact
// value like the other wide types.
TEST(Wide, Int128IndexesMovesAndCounts) {
    if (checkedptr::fail_fast) GTEST_SKIP() << "goes on after a violation, which ends a fail-fast build";
    constexpr int128 twoTo64 = int128{1} << 64;
    // All bits set, shifted right by one, is 2^127 - 1; negating that and subtracting 1 reaches
    // -2^127 without overflowing on the way.
    constexpr int128 mostNegative = -static_cast<int128>(~uint128{0} >> 1) - 1;
    struct Index {
        const char* what;
        int128 i;
        // The table stores every index as int128; this flag has it cast to uint128 at the access,
        // so that the unsigned type is exercised too.
        bool isUnsigned;
        int element;     // the element reached from element 1, or -1 for none
        // Position plus index, held to the range of long long: from element 1, 2^40 + 1 is told as
        // 2^40 + 2, while 2^64 + 1 is told as LLONG_MAX. Not looked at when the element is
        // reached.
        long long told;  // the index the handler is told, from the first element
    };
    const Index indexes[] = {
        {"2", 2, false, 3, 0},
        {"2^64 + 1", twoTo64 + 1, false, -1, LLONG_MAX},                  // narrowed: 1
        {"-2^64 + 2", -twoTo64 + 2, false, -1, LLONG_MIN},                // narrowed: 2
        {"unsigned 2^64", twoTo64, true, -1, LLONG_MAX},                  // narrowed: 0
        {"2^40 + 1", (int128{1} << 40) + 1, false, -1, (1LL << 40) + 2},  // narrowed: 1
        {"the most negative", mostNegative, false, -1, LLONG_MIN},
    };
    const checkedptr::violation_handler previous = checkedptr::set_violation_handler(recordIndex);
    for (const Index& c : indexes) {
        SCOPED_TRACE(c.what);
        ptr<int> p(10);
        for (int k = 0; k < 10; ++k) p[k] = 100 + k;
        int* const first = &p[0];
        // Starting from element 1 makes the index told differ from the index passed, so the test
        // can tell them apart.
        ++p;
        const ptr<int>& q = p;
        const std::uint64_t before = checkedptr::violation_count();
        lastIndex = 0;
        int& r = c.isUnsigned ? p[static_cast<uint128>(c.i)] : p[c.i];
        const long long toldByReference = lastIndex;
        lastIndex = 0;
        const int value = c.isUnsigned ? q[static_cast<uint128>(c.i)] : q[c.i];
        if (c.element >= 0) {
            EXPECT_EQ(checkedptr::violation_count(), before);
            EXPECT_EQ(&r, first + c.element);
            EXPECT_EQ(value, 100 + c.element);
        } else {
            // One violation for each of the two accesses. This and the told indexes must be
            // checked before the dummy is fetched below, since that access is a violation as well
            // and overwrites lastIndex.
            EXPECT_EQ(checkedptr::violation_count(), before + 2);
            EXPECT_EQ(toldByReference, c.told);
            EXPECT_EQ(lastIndex, c.told);
            EXPECT_EQ(&r, &ptr<int>(0)[0]) << "the dummy";
            EXPECT_EQ(value, 0) << "the by-value dummy";
        }
    }
    // The handler is set for the whole process, so the earlier one is put back for the tests that
    // follow. The EXPECT checks in the loop don't return early, so this line is reached even when
    // one fails.
    checkedptr::set_violation_handler(previous);

    ptr<int> p(10);
    p += (int128{1} << 32) + 1;  // narrowed: 1
    EXPECT_EQ(stateOf(p).index, twoTo32 + 1);
    p -= static_cast<uint128>((int128{1} << 32) + 1);
    EXPECT_EQ(stateOf(p).index, 0);
    // 2^65 + 3 elements of 4 bytes are 2^67 + 12 bytes; modulo 2^64 that leaves 12 bytes, which is
    // element 3.
    EXPECT_EQ(stateOf(p + (twoTo64 * 2 + 3)).index, 3) << "a move wraps at the width of an address";
    EXPECT_EQ(stateOf(uint128{4} + p).index, 4);
    EXPECT_EQ(stateOf(p - int128{5}).index, -5);

    EXPECT_FALSE(stateOf(ptr<int>(-twoTo64 + 3)).attached);  // narrowed: 3
    EXPECT_EQ(stateOf(sptr<int>(int128{2})).max, 2);
    EXPECT_EQ(p.reSize(int128{4}), 1);
    EXPECT_EQ(stateOf(p).max, 4);
    // A negative count on an attached pointer empties the block and returns 0, as with the
    // narrower types.
    EXPECT_EQ(p.reSize(-twoTo64 + 3), 0);  // narrowed: 3
    EXPECT_EQ(stateOf(p).max, 0);

    const std::string ctor = "memory alloc failure in RCobj()\n";
    const std::string resize = "memory allocation failure in RCobj<T>::reSize()\n";
    // twoTo64 is constexpr, so these lambdas can use its value without capturing it.
    const std::pair<std::function<void()>, std::string> fatal[] = {
        {[] { ptr<int> q(twoTo64); }, ctor},  // narrowed: 0
        {[] {
             ptr<int> q(2);
             q.reSize(twoTo64 + 2);  // narrowed: 2
         },
         resize},
        {[] { RCobj<int> b(static_cast<uint128>(twoTo64 + 1)); }, ctor},  // narrowed: 1
    };
    for (const auto& [run, message] : fatal) {
        const testing_support::ChildResult r = inChild(run);
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, message);
    }
}
#endif

}  // namespace
