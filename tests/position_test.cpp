// Position arithmetic: every fast form of the range check (that for positions
// a whole number of elements from the array too), at both address widths and
// for element sizes with and without a fast form, agrees with the general form
// and with exact integer arithmetic, on the positions and indexes where a
// wrapped sum would land in range.
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "checkedptr/detail/position.h"

namespace {

#if defined(__SIZEOF_INT128__)
__extension__ typedef __int128 exact_t;  // NOLINT(modernize-use-using): __extension__ takes only a typedef
constexpr bool bothWidths = true;
#else
// Exact for 32-bit offsets; 64-bit ones are left to hosts with a wider type.
typedef std::int64_t exact_t;  // NOLINT(modernize-use-using): as above
constexpr bool bothWidths = false;
#endif

std::uint64_t nextRandom(std::uint64_t& s) {
    std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

template <class U, std::size_t Size>
class Checker {
public:
    using P = checkedptr::detail::positions<U, Size>;
    using S = typename P::S;
    static constexpr U half = U{1} << (P::bits - 1);
    // The largest count a block of such elements can have at this width.
    static constexpr U maxCount =
        (half - 1) / Size < static_cast<U>(INT_MAX) ? (half - 1) / Size : static_cast<U>(INT_MAX);

    // The index of the element that the position d plus i designates, by
    // exact arithmetic on the signed offset, or -1 for none.
    static exact_t exactIndex(U d, int i, U count) {
        const exact_t bytes = static_cast<exact_t>(static_cast<S>(d)) + static_cast<exact_t>(i) * Size;
        const auto size = static_cast<exact_t>(Size);
        if (bytes < 0 || bytes % size != 0 || bytes / size >= static_cast<exact_t>(count)) return -1;
        return bytes / size;
    }

    void checkSlot(U d, int i, U count) {
        const exact_t want = exactIndex(d, i, count);
        const bool fast = P::slot(d, i, count), general = P::generalSlot(d, i, count);
        bool ok = fast == (want >= 0) && general == (want >= 0);
        if (ok && want >= 0) {
            // The element the accessor then addresses: by index, or at the byte
            // offset d plus i elements.
            if constexpr (P::wide && P::powerOfTwo)
                ok = static_cast<exact_t>(P::wideIndex(d, i)) == want;
            else
                ok = static_cast<exact_t>(static_cast<U>(d + P::stride(i))) ==
                     want * static_cast<exact_t>(Size);
        }
        ++checked_;
        if (!ok) fail("slot", d, i, count, fast, general, want >= 0);
        // The form for positions a whole number of elements from the array.
        if (d % Size != 0) return;
        const bool aligned = P::alignedSlot(d, i, count);
        ok = aligned == (want >= 0);
        if constexpr (P::wide && P::powerOfTwo)
            if (ok && want >= 0) ok = static_cast<exact_t>(P::alignedIndex(d, i)) == want;
        ++checked_;
        if (!ok) fail("alignedSlot", d, i, count, aligned, general, want >= 0);
    }

    void checkFar(U d, bool back, std::uint64_t magnitude, U count) {
        const exact_t k = static_cast<exact_t>(static_cast<S>(d)), size = static_cast<exact_t>(Size);
        const exact_t to =
            k / size + (back ? -static_cast<exact_t>(magnitude) : static_cast<exact_t>(magnitude));
        const bool reaches = k % size == 0 && to >= 0 && to < static_cast<exact_t>(count);
        const std::uint64_t got = P::farSlot(d, back, magnitude);
        ++checked_;
        if (reaches ? static_cast<exact_t>(got) != to : got < count)
            fail(back ? "farSlot back" : "farSlot ahead", d, static_cast<long long>(magnitude), count,
                 got < count, false, reaches);
    }

    // Positions and indexes where a fast form could go wrong: the ends of the
    // block, misalignment, the signed boundary, and for every index the
    // positions from which the wrapped sum lands on the first or last element.
    void run() {
        const U counts[] = {1, 2, 3, 10, maxCount};
        std::uint64_t seed = Size * P::bits;
        for (const U count : counts) {
            std::vector<int> indexes = {INT_MIN,
                                        INT_MIN + 1,
                                        -2,
                                        -1,
                                        0,
                                        1,
                                        2,
                                        INT_MAX - 1,
                                        INT_MAX,
                                        -static_cast<int>(count),
                                        static_cast<int>(count) - 1,
                                        static_cast<int>(count),
                                        static_cast<int>(count / 2)};
            for (int r = 0; r < 8; ++r) indexes.push_back(static_cast<int>(nextRandom(seed)));
            std::vector<U> offsets = {0,
                                      P::stride(1),
                                      P::stride(-1),
                                      1,
                                      static_cast<U>(~U{0}),
                                      P::stride(count),
                                      P::stride(count - 1),
                                      P::stride(count - 1) + 1,
                                      half,
                                      static_cast<U>(half - Size),
                                      static_cast<U>(half + Size),
                                      static_cast<U>(half - 1),
                                      static_cast<U>(~U{0} - Size + 1)};
            for (int r = 0; r < 8; ++r) offsets.push_back(static_cast<U>(nextRandom(seed)));
            for (const int i : indexes)
                for (const U last : {U{0}, static_cast<U>(count - 1)})
                    for (const U nudge : {U{0}, U{1}, static_cast<U>(Size), half, static_cast<U>(~U{0})})
                        offsets.push_back(static_cast<U>(P::stride(last) - P::stride(i) + nudge));
            for (const U d : offsets)
                for (const int i : indexes) checkSlot(d, i, count);
            if constexpr (bothWidths) runFar(count, offsets);
        }
    }

    // Far indexes: from the slot cases' positions, and from positions on the far
    // side from which the far index comes back onto the block.
    void runFar(U count, const std::vector<U>& offsets) {
        const std::uint64_t magnitudes[] = {std::uint64_t{1} << 31, (std::uint64_t{1} << 31) + 1,
                                            std::uint64_t{1} << 32, std::uint64_t{1} << 40,
                                            std::uint64_t{1} << 62, std::uint64_t{1} << 63,
                                            ~std::uint64_t{0}};
        for (const std::uint64_t m : magnitudes) {
            for (const bool back : {false, true}) {
                for (const U d : offsets) checkFar(d, back, m, count);
                for (const U last : {U{0}, static_cast<U>(count - 1)}) {
                    const exact_t k = static_cast<exact_t>(last) +
                                      (back ? static_cast<exact_t>(m) : -static_cast<exact_t>(m));
                    const exact_t bytes = k * static_cast<exact_t>(Size);
                    if (bytes < -static_cast<exact_t>(half) || bytes >= static_cast<exact_t>(half)) continue;
                    checkFar(static_cast<U>(static_cast<S>(bytes)), back, m, count);
                    checkFar(static_cast<U>(static_cast<S>(bytes) + 1), back, m, count);
                }
            }
        }
    }

    const std::vector<std::string>& failures() const { return failures_; }
    long checked() const { return checked_; }

private:
    void fail(const char* what, U d, long long i, U count, bool fast, bool general, bool want) {
        if (failures_.size() >= 10) return;
        std::ostringstream os;
        os << what << ": " << P::bits << "-bit, size " << Size << ", d 0x" << std::hex
           << static_cast<std::uint64_t>(d) << std::dec << ", i " << i << ", count "
           << static_cast<std::uint64_t>(count) << ": fast " << fast << ", general " << general << ", exact "
           << want;
        failures_.push_back(os.str());
    }

    std::vector<std::string> failures_;
    long checked_ = 0;
};

template <class U, std::size_t Size>
void expectExact() {
    Checker<U, Size> c;
    c.run();
    EXPECT_GT(c.checked(), 1000);
    for (const std::string& f : c.failures()) ADD_FAILURE() << f;
}

template <class U>
void expectExactForEverySize() {
    expectExact<U, 1>();
    expectExact<U, 2>();
    expectExact<U, 3>();
    expectExact<U, 4>();
    expectExact<U, 8>();
    expectExact<U, 12>();
    expectExact<U, 16>();
}

TEST(Position, ThirtyTwoBitFormsAreExact) { expectExactForEverySize<std::uint32_t>(); }

TEST(Position, SixtyFourBitFormsAreExact) {
    if constexpr (bothWidths)
        expectExactForEverySize<std::uint64_t>();
    else
        GTEST_SKIP() << "needs a 128-bit integer type for the exact reference";
}

// The checker itself: the cases that a careless fast form gets wrong are among
// those it sees, and it tells them apart.
TEST(Position, TheReferenceSeesAWrappedSum) {
    using C = Checker<std::uint32_t, 4>;
    // 2^31 - 4 bytes ahead plus 2^29 + 2 elements: 2^32 + 4 bytes exactly, which
    // wraps to element 1.
    EXPECT_EQ(C::exactIndex(0x7ffffffcU, (1 << 29) + 2, 10), -1);
    EXPECT_FALSE(C::P::slot(0x7ffffffcU, (1 << 29) + 2, 10));
    EXPECT_EQ(static_cast<std::uint32_t>(0x7ffffffcU + C::P::stride((1 << 29) + 2)), 4U);
    EXPECT_EQ(C::exactIndex(0xfffffffcU, 3, 10), 2);
}

}  // namespace
