// checkedptr: integers of any width as counts, indexes and moves.
//
// The pointer members take int. Their wide forms work on the exact value of any
// other integral type, __int128 included: one that fits in int goes to the int
// member unchanged, one that does not is never narrowed. Floating-point values
// are refused at compile time, as built-in pointers refuse them.
#ifndef CHECKEDPTR_INTEGERS_H
#define CHECKEDPTR_INTEGERS_H

#include <climits>      // INT_MAX, INT_MIN
#include <cstdint>      // std::intmax_t, std::uintmax_t, std::uint64_t
#include <type_traits>  // std::enable_if_t, std::is_integral_v, std::is_floating_point_v

#include "checkedptr/detail/config.h"  // CHECKEDPTR_MODE_NAMESPACE: the mode's own names

// Users never name these: they are the pointer's own machinery.
namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {

// The 128-bit integers are integral only in the GNU dialects, so they are named.
template <class I>
inline constexpr bool isInt128 = false;
#if defined(__SIZEOF_INT128__)
__extension__ using int128 = __int128;
__extension__ using uint128 = unsigned __int128;
template <>
inline constexpr bool isInt128<int128> = true;
template <>
inline constexpr bool isInt128<uint128> = true;
#endif

// Selects the wide forms: every integral type but int, which has its own members.
template <class I>
using if_wide =
    std::enable_if_t<(std::is_integral_v<I> && !std::is_same_v<I, int> && sizeof(I) <= 8) || isInt128<I>,
                     int>;

// Any integer type, int and the 128-bit ones included: what the functions that
// take a count of any integer type accept.
template <class I>
inline constexpr bool isInteger = std::is_integral_v<I> || isInt128<I>;
template <class I>
using if_integer = std::enable_if_t<isInteger<I>, int>;

// Selects the deleted forms that refuse floating-point counts, indexes and moves,
// which would otherwise be truncated to int without a word.
template <class F>
using if_floating = std::enable_if_t<std::is_floating_point_v<F>, int>;

// Not std::is_signed_v, which is false for __int128 outside the GNU dialects.
template <class I>
inline constexpr bool isSigned = static_cast<I>(-1) < static_cast<I>(0);

template <class I>
constexpr bool isNegative(I n) noexcept {
    if constexpr (isSigned<I>) {
        return n < 0;
    } else {
        (void)n;
        return false;
    }
}

template <class I>
constexpr bool fitsInt(I n) noexcept {
    if constexpr (sizeof(I) > sizeof(std::intmax_t))
        return n >= static_cast<I>(0) ? n <= static_cast<I>(INT_MAX) : n >= static_cast<I>(INT_MIN);
    else if constexpr (isSigned<I>)
        return static_cast<std::intmax_t>(n) >= INT_MIN && static_cast<std::intmax_t>(n) <= INT_MAX;
    else
        return static_cast<std::uintmax_t>(n) <= static_cast<std::uintmax_t>(INT_MAX);
}

// The magnitude of n, which for the most negative value does not fit n's type.
// Beyond 64 bits it saturates: no block and no position lies 2^64 - 1 elements
// from anything, so the index still misses, as its exact value does.
template <class I>
constexpr std::uint64_t magnitude(I n) noexcept {
#if defined(__SIZEOF_INT128__)
    if constexpr (sizeof(I) > sizeof(std::uint64_t)) {
        const auto bits = static_cast<detail::uint128>(n);
        const detail::uint128 m = isNegative(n) ? detail::uint128{0} - bits : bits;
        constexpr auto most = ~std::uint64_t{0};
        return m > most ? most : static_cast<std::uint64_t>(m);
    }
#endif
    const auto bits = static_cast<std::uint64_t>(n);
    return isNegative(n) ? std::uint64_t{0} - bits : bits;
}

}  // namespace detail
}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

#endif  // CHECKEDPTR_INTEGERS_H
