// Checked element access: the three diagnostics, the dummy elements and
// positions that another pointer's resize left behind.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "checkedptr/ptr.h"
#include "support.h"

using testing_support::blockBytes;
using testing_support::CoutCapture;
using testing_support::State;
using testing_support::stateOf;

namespace {

const std::string nullDiag = "  dereferencing null pointer\n";
const std::string emptyDiag = "  dereferencing unallocated memory\n";
const std::string rangeDiag = "  pointer dereference out of range\n";

// p is a 10-element block at element 0 whose element k holds 100 + k.
ptr<int> numbered() {
    ptr<int> p(10);
    for (int k = 0; k < 10; ++k) p[k] = 100 + k;
    return p;
}

TEST(Access, DiagnosticsAndWhatIsReached) {
    struct Case {
        const char* what;
        std::function<int(ptr<int>&)> access;  // on numbered(); yields the value read
        std::string printed;
        int value;  // the element read, or the dummy's 0
    };
    const Case cases[] = {
        {"p[0]", [](ptr<int>& p) { return p[0]; }, "", 100},
        {"p[9]", [](ptr<int>& p) { return p[9]; }, "", 109},
        {"*p", [](ptr<int>& p) { return *p; }, "", 100},
        {"p[-1]", [](ptr<int>& p) { return p[-1]; }, rangeDiag, 0},
        {"p[10]", [](ptr<int>& p) { return p[10]; }, rangeDiag, 0},
        {"p[INT_MAX]", [](ptr<int>& p) { return p[INT_MAX]; }, rangeDiag, 0},
        {"p[INT_MIN]", [](ptr<int>& p) { return p[INT_MIN]; }, rangeDiag, 0},
        // i * sizeof(int) wraps to 0 in 32-bit arithmetic; it must not reach p[0]
        {"p[1 << 30]", [](ptr<int>& p) { return p[1 << 30]; }, rangeDiag, 0},
        {"p += 9, ++p, *p",
         [](ptr<int>& p) {
             p += 9;
             return *++p;
         },
         rangeDiag, 0},
        {"--p, *p", [](ptr<int>& p) { return *--p; }, rangeDiag, 0},
        {"--p, p[1]",
         [](ptr<int>& p) {
             --p;
             return p[1];
         },
         "", 100},
        {"p += 12, p[-3]",
         [](ptr<int>& p) {
             p += 12;
             return p[-3];
         },
         "", 109},
        {"*(p + 10)", [](ptr<int>& p) { return *(p + 10); }, rangeDiag, 0},
        {"*((p - 10) - 1)", [](ptr<int>& p) { return *((p - 10) - 1); }, rangeDiag, 0},
        {"resized to 0, p[0]",
         [](ptr<int>& p) {
             p.reSize(0);
             return p[0];
         },
         emptyDiag, 0},
        {"unattached, p[0]",
         [](ptr<int>& p) {
             p = ptr<int>(0);
             return p[0];
         },
         nullDiag, 0},
        {"unattached, p[5]",
         [](ptr<int>& p) {
             p = ptr<int>(0);
             return p[5];
         },
         nullDiag, 0},
        {"unattached, *p",
         [](ptr<int>& p) {
             p = ptr<int>(0);
             return *p;
         },
         nullDiag, 0},
        {"unattached and moved, p[0]",
         [](ptr<int>& p) {
             p = ptr<int>(0);
             p += 3;
             return p[0];
         },
         nullDiag, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ptr<int> p = numbered();
        CoutCapture cap;
        const int v = c.access(p);
        EXPECT_EQ(cap.take(), c.printed);
        EXPECT_EQ(v, c.value);
    }
}

TEST(Access, ConstPointersUseTheByValueAccessor) {
    const ptr<int> p = numbered();
    CoutCapture cap;
    EXPECT_EQ(p[3], 103);
    EXPECT_EQ(*p, 100);
    EXPECT_EQ(p[10], 0);
    EXPECT_EQ(cap.take(), rangeDiag);
}

// One dummy per accessor and element type, shared by all pointers of that type.
// checkFarAccesses<short>() reaches the same dummies but writes none, and this
// test writes the by-reference dummy before it reads it and puts it back to 0.
TEST(Access, DummiesAreSharedPerAccessor) {
    ptr<short> a(10), none(0);
    const ptr<short> c(2);
    CoutCapture cap;
    a[10] = 5;
    EXPECT_EQ(none[0], 5);  // another pointer's failed by-reference access
    short* const x = &none[3];
    short* const y = &a[-1];
    EXPECT_EQ(x, y);
    EXPECT_EQ(c[2], 0);  // the by-value dummy is a different object, never written
    none[0] = 0;
    EXPECT_EQ(cap.take(), rangeDiag + nullDiag + nullDiag + rangeDiag + rangeDiag + nullDiag);
}

TEST(Access, AccessesChangeNothing) {
    ptr<int> p = numbered();
    p += 4;
    const State before = stateOf(p);
    const int bytes = RCobj<int>::allocBytes;
    {
        CoutCapture cap;
        p[0];
        p[20];
        *p;
    }
    const State after = stateOf(p);
    EXPECT_EQ(after.rptr, before.rptr);
    EXPECT_EQ(after.refCnt, before.refCnt);
    EXPECT_EQ(RCobj<int>::allocBytes, bytes);
}

// unsigned is used by no other test, so the first accesses of this test's first
// run are the first of the process for ptr<ptr<unsigned>>; a repeated run finds
// both dummies made and must make no more.
TEST(Access, PointerDummiesAreMadeOnTheFirstCall) {
    static int runs = 0;
    const int made = runs++ == 0 ? blockBytes<unsigned>(1) : 0;
    ptr<ptr<unsigned>> pp(2);
    const int base = RCobj<unsigned>::allocBytes;
    CoutCapture cap;
    pp[0][0] = 1;  // succeeds, and still makes the by-reference dummy
    EXPECT_EQ(RCobj<unsigned>::allocBytes - base, made);
    pp[1];
    pp[7];
    EXPECT_EQ(RCobj<unsigned>::allocBytes - base, made);
    EXPECT_EQ(cap.take(), rangeDiag);

    const ptr<ptr<unsigned>>& cpp = pp;
    {
        const ptr<unsigned> copy = cpp[5];  // the by-value dummy: one more block
        EXPECT_EQ(cap.take(), rangeDiag);
        EXPECT_EQ(RCobj<unsigned>::allocBytes - base, 2 * made);
        EXPECT_EQ(stateOf(copy).refCnt, 2);
        EXPECT_EQ(stateOf(copy).max, 1);
        const ptr<unsigned> element = cpp[0];  // a copy shares the element's block
        EXPECT_EQ(element[0], 1u);
        EXPECT_EQ(stateOf(element).refCnt, 2);
    }
    EXPECT_EQ(stateOf(cpp[1]).refCnt, 2);  // the temporary copy while it lives
    EXPECT_EQ(stateOf(pp[1]).refCnt, 1);
}

// Positions into storage that another pointer's resize released: an access
// yields the dummy or an element of the live array, and only the element the
// position designates, never a neighbour.
template <class T>
void checkStalePositions(int from, int to) {
    for (int start = 0; start < from; ++start) {
        ptr<T> owner(from);
        ptr<T> stale(owner);
        stale += start;
        owner.reSize(to);
        const State live = stateOf(owner);
        const std::uintptr_t first = static_cast<std::uintptr_t>(live.rptr);
        const std::uintptr_t end = first + static_cast<std::uintptr_t>(to) * sizeof(T);
        const std::uintptr_t pos = static_cast<std::uintptr_t>(stateOf(stale).rptr);
        ptr<T> none(0);
        CoutCapture cap;
        T* const dummy = &none[0];
        for (int i = -2 * from; i < 2 * from + to; ++i) {
            T* const e = &stale[i];
            if (e == dummy) continue;
            const auto at = reinterpret_cast<std::uintptr_t>(e);
            EXPECT_TRUE(at >= first && at < end) << "outside the live array at index " << i;
            EXPECT_EQ(at, pos + static_cast<std::uintptr_t>(i) * sizeof(T)) << "index " << i;
        }
    }
}

struct Three {
    char c[3];
};
struct Twelve {
    int v[3];
};

TEST(Access, StalePositionsTouchOnlyTheLiveArray) {
    checkStalePositions<int>(6, 12);
    checkStalePositions<int>(12, 3);
    checkStalePositions<Three>(7, 40);
    checkStalePositions<Twelve>(5, 9);
    checkStalePositions<double>(4, 1);
}

// Positions moved far and indexes far out, in every combination that could wrap
// into range in the platform's own arithmetic: an access reaches exactly the
// element that exact arithmetic designates, or none. The moves wrap like the
// platform's addresses; the index is then added without wrapping.
template <class T>
void checkFarAccesses() {
    constexpr long long n = 10;
    constexpr long long size = sizeof(T);
    const long long extremes[] = {0,           1,         -1,        INT_MAX,   INT_MIN,      INT_MAX / 2,
                                  INT_MIN / 2, 1LL << 28, 1LL << 29, 1LL << 30, -(1LL << 28), -(1LL << 29),
                                  -(1LL << 30)};
    for (const long long move : extremes) {
        // The byte distance the move leaves, as a signed address difference.
        long long d = move * size;
        if (sizeof(void*) == 4) d = static_cast<std::int32_t>(static_cast<std::uint32_t>(d));
        std::vector<long long> indexes(std::begin(extremes), std::end(extremes));
        for (const long long k : {-2LL, -1LL, 1LL, 2LL}) {
            // Indexes whose byte offset is element 3 plus a multiple of 2^32.
            const long long bytes = 3 * size - d + k * (1LL << 32);
            if (bytes % size == 0) indexes.push_back(bytes / size);
        }
        for (const long long back : {0LL, 3LL, n - 1, n, -1LL}) indexes.push_back(back - d / size);
        for (const long long i : indexes) {
            if (i < INT_MIN || i > INT_MAX) continue;
            SCOPED_TRACE("sizeof " + std::to_string(size) + ", moved " + std::to_string(move) + ", index " +
                         std::to_string(i));
            ptr<T> p(static_cast<int>(n));
            const std::uintptr_t first = static_cast<std::uintptr_t>(stateOf(p).rptr);
            p += static_cast<int>(move);
            const long long off = d + i * size;  // exact: both terms are below 2^35
            const bool inside = off >= 0 && off < n * size && off % size == 0;
            CoutCapture cap;
            T* const e = &p[static_cast<int>(i)];
            if (inside) {
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(e), first + static_cast<std::uintptr_t>(off));
                EXPECT_EQ(cap.take(), "");
            } else {
                EXPECT_EQ(cap.take(), rangeDiag);
            }
        }
    }
}

TEST(Access, FarPositionsAndIndexesNeverWrapIntoRange) {
    checkFarAccesses<char>();
    checkFarAccesses<short>();
    checkFarAccesses<int>();
    checkFarAccesses<double>();
    checkFarAccesses<Three>();
}

// operator* dispatches through the virtual table, whatever shortcut it takes
// for a plain ptr<T>.
TEST(Access, DereferenceUsesTheOverridingAccessor) {
    struct Box {
        int v;
    };
    struct Shifted : ptr<Box> {
        Shifted() : ptr<Box>(4) {}
        Box& operator[](int i) override { return ptr<Box>::operator[](i + 1); }
        const Box operator[](int i) const override {  // NOLINT(readability-const-return-type)
            return ptr<Box>::operator[](i + 2);
        }
    };
    Shifted s;
    for (int k = 0; k < 4; ++k) s.ptr<Box>::operator[](k).v = 10 + k;
    ptr<Box>& p = s;
    const ptr<Box>& c = s;
    EXPECT_EQ((*p).v, 11);
    EXPECT_EQ((*c).v, 12);
    ptr<Box> plain(4);
    plain[0].v = 7;
    EXPECT_EQ((*plain).v, 7);
}

}  // namespace
