// checkedptr: integers of any width as counts, indexes and moves.
//
// The pointer members take int. Their wide forms work on the exact value of any
// other integral type: one that fits in int goes to the int member unchanged,
// one that does not is never narrowed.
#ifndef CHECKEDPTR_INTEGERS_H
#define CHECKEDPTR_INTEGERS_H

#include <climits>      // INT_MAX, INT_MIN
#include <cstdint>      // std::intmax_t, std::uintmax_t, std::uint64_t
#include <type_traits>  // std::enable_if_t, std::is_integral_v, std::is_signed_v

namespace checkedptr {

// Selects the wide forms: every integral type but int, which has its own members.
// Wider types than 64 bits are left out: the arithmetic below is done in 64.
template <class I>
using if_wide = std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, int> && sizeof(I) <= 8, int>;

template <class I>
constexpr bool isNegative(I n) noexcept {
    if constexpr (std::is_signed_v<I>) {
        return n < 0;
    } else {
        (void)n;
        return false;
    }
}

template <class I>
constexpr bool fitsInt(I n) noexcept {
    if constexpr (std::is_signed_v<I>)
        return static_cast<std::intmax_t>(n) >= INT_MIN && static_cast<std::intmax_t>(n) <= INT_MAX;
    else
        return static_cast<std::uintmax_t>(n) <= static_cast<std::uintmax_t>(INT_MAX);
}

// The magnitude of n, which for the most negative value does not fit n's type.
template <class I>
constexpr std::uint64_t magnitude(I n) noexcept {
    const auto bits = static_cast<std::uint64_t>(n);
    return isNegative(n) ? std::uint64_t{0} - bits : bits;
}

}  // namespace checkedptr

#endif  // CHECKEDPTR_INTEGERS_H
