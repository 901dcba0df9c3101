// checkedptr: where a position plus an index lands, as integer arithmetic on
// addresses of one width.
//
// A pointer keeps its position as an address, and moves it as an integer, so a
// position can lie anywhere. These functions take the position's byte offset d
// from a block's first element (the difference of the two addresses, modulo the
// address width), an element index i and the block's element count, and say
// exactly whether the position plus i is an element of the block: a position or
// an index however far off never wraps back into range, and an offset that is
// not a whole number of elements designates no element. They are pure, and
// templated on the address type U, so that both widths are tested on any host.
#ifndef CHECKEDPTR_POSITION_H
#define CHECKEDPTR_POSITION_H

#include <cstddef>      // std::size_t, std::ptrdiff_t
#include <cstdint>      // std::int64_t, std::uint64_t
#include <type_traits>  // std::is_unsigned_v, std::make_signed_t

#include "checkedptr/detail/config.h"  // CHECKEDPTR_MODE_NAMESPACE: the mode's own names

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {

constexpr unsigned log2(std::size_t n) { return n <= 1 ? 0 : 1 + log2(n / 2); }

// The arithmetic for elements of Size bytes at addresses of type U. Counts are
// those a block can have: count * Size is below 2^(width - 1).
template <class U, std::size_t Size>
struct positions {
    static_assert(std::is_unsigned_v<U> && sizeof(U) >= 4, "an address-wide unsigned type");
    using S = std::make_signed_t<U>;
    static constexpr bool powerOfTwo = (Size & (Size - 1)) == 0;
    static constexpr bool wide = sizeof(U) >= 8;
    static constexpr unsigned shift = log2(Size);
    static constexpr unsigned bits = 8 * sizeof(U);

    // Integers convert to U modulo its width, which is what moving an address
    // by n elements does.
    template <class I>
    static constexpr U stride(I n) noexcept {
        return static_cast<U>(static_cast<U>(n) * static_cast<U>(Size));
    }

    // Whether the position d plus i designates one of count elements.
    static constexpr bool slot(U d, int i, U count) noexcept {
        if constexpr (!powerOfTwo) {
            return generalSlot(d, i, count);
        } else if constexpr (wide) {
            // A 64-bit sum that wraps lands far from any array; one compare
            // tests range and alignment together.
            return wideIndex(d, i) < count;
        } else if constexpr (Size == 1) {
            // The sum wraps into range only when both terms are negative, and
            // then it lies before the array.
            const U j = static_cast<U>(static_cast<S>(i));
            return static_cast<S>(d & j) >= 0 && static_cast<U>(d + j) < count;
        } else {
            // Counted in elements, the position and the index add up to within
            // 3 * 2^30 of the array, and the count is below 2^30: a wrapped sum
            // never lands in range.
            if ((d & (Size - 1)) != 0) return false;
            const U k = static_cast<U>(static_cast<U>(static_cast<S>(d) >> shift) + static_cast<U>(i));
            return k < count;
        }
    }

    // slot() where d is known to be a whole number of elements, as it is for
    // every position in a block of a type whose size is its alignment: arrays of
    // it start at multiples of Size and moves are multiples of Size. No alignment
    // test, and the index is the position's element index plus i, so that a loop
    // over i with the position fixed computes the first term once.
    static constexpr bool alignedSlot(U d, int i, U count) noexcept {
        if constexpr (!powerOfTwo || (!wide && Size == 1)) {
            return slot(d, i, count);
        } else if constexpr (wide) {
            return alignedIndex(d, i) < count;
        } else {
            // As in slot(): in elements, a wrapped sum never lands in range.
            return static_cast<U>(static_cast<U>(static_cast<S>(d) >> shift) + static_cast<U>(i)) < count;
        }
    }

    // alignedSlot() on 64-bit targets: the element index of the position d plus
    // i, by exact arithmetic on the signed offset (it cannot overflow: the
    // offset in elements is below 2^62 in magnitude), or a value of at least any
    // count.
    static constexpr U alignedIndex(U d, int i) noexcept {
        static_assert(wide && powerOfTwo, "the 64-bit form");
        return static_cast<U>(static_cast<U>(static_cast<S>(d) >> shift) + static_cast<U>(static_cast<S>(i)));
    }

    // slot() for any element size: the byte offset, sign-extended, in a type
    // wide enough that i * Size cannot wrap back into range.
    static constexpr bool generalSlot(U d, int i, U count) noexcept {
        const std::uint64_t off = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<S>(d))) +
                                  static_cast<std::uint64_t>(static_cast<std::int64_t>(i)) * Size;
        return off < static_cast<std::uint64_t>(count) * Size && static_cast<U>(off) % Size == 0;
    }

    // slot() on 64-bit targets, element sizes that are powers of two: the index of
    // the position d plus i, or at least 2^62 for a misaligned one.
    static constexpr U wideIndex(U d, int i) noexcept {
        const U off = static_cast<U>(d + stride(i));
        // Rotating right moves a misaligned remainder into the top bits.
        return shift == 0 ? off : static_cast<U>((off >> shift) | (off << ((bits - shift) % bits)));
    }

    // The element index of the position d, truncated toward 0 for a misaligned one.
    static constexpr std::ptrdiff_t elements(U d) noexcept {
        return static_cast<std::ptrdiff_t>(static_cast<S>(d)) / static_cast<std::ptrdiff_t>(Size);
    }

    // The position d moved by an index of the given magnitude beyond int, in
    // exact arithmetic on elements: the index of the element it reaches, or a
    // value of at least any count.
    static constexpr std::uint64_t farSlot(U d, bool back, std::uint64_t magnitude) noexcept {
        constexpr std::uint64_t none = ~std::uint64_t{0};
        const auto off = static_cast<std::int64_t>(static_cast<S>(d));
        const auto size = static_cast<std::int64_t>(Size);
        if (off % size != 0) return none;
        const std::int64_t k = off / size;
        // Only a position on the far side of the block can come back onto it.
        if (back) {
            if (k <= 0 || static_cast<std::uint64_t>(k) < magnitude) return none;
            return static_cast<std::uint64_t>(k) - magnitude;
        }
        const std::uint64_t before = std::uint64_t{0} - static_cast<std::uint64_t>(k);
        if (k >= 0 || magnitude < before) return none;
        return magnitude - before;
    }
};

}  // namespace detail
}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

#endif  // CHECKEDPTR_POSITION_H
