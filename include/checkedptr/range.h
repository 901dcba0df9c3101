// checkedptr: a range of positions in a block, for range-for, the standard
// algorithms and, under C++20, std::ranges algorithms and std::views adaptors.
//
// Not included by ptr.h: include it where it is used. A ptr<T> itself is no
// std::ranges iterator, since its const accessors return copies; the iterator
// here holds a ptr<T> and yields T& from a const iterator too, through the same
// checked accessor. It is a random-access iterator and deliberately not a
// contiguous one: that would let algorithms turn it into a raw pointer and skip
// the checks.
#ifndef CHECKEDPTR_RANGE_H
#define CHECKEDPTR_RANGE_H

#include <cstddef>      // std::ptrdiff_t, std::size_t
#include <cstdint>      // std::uint64_t, std::uintptr_t
#include <iterator>     // std::random_access_iterator_tag
#include <limits>       // std::numeric_limits
#include <memory>       // std::addressof
#include <type_traits>  // std::remove_cv_t, std::enable_if_t
#include <utility>      // std::move

#include "checkedptr/access.h"    // position
#include "checkedptr/config.h"    // CHECKEDPTR_HAS_RANGES
#include "checkedptr/integers.h"  // if_integer, isNegative, magnitude
#include "checkedptr/ptr.h"

#if defined(CHECKEDPTR_HAS_RANGES)
#include <ranges>  // std::ranges::view_base, enable_borrowed_range
#endif

namespace checkedptr {

// A position in a block that steps, compares and measures like a ptr<T>, and
// whose every access goes through ptr<T>'s checked accessor.
template <class T>
class checked_iterator {
public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = std::remove_cv_t<T>;
    using difference_type = std::ptrdiff_t;
    using pointer = T*;
    using reference = T&;

    checked_iterator() noexcept : at_(nullptr) {}
    explicit checked_iterator(ptr<T> at) noexcept : at_(std::move(at)) {}
    // An iterator over T converts to one over const T, as T* to const T*.
    template <class U, std::enable_if_t<std::is_same_v<const U, T> && !std::is_same_v<U, T>, int> = 0>
    checked_iterator(const checked_iterator<U>& i) noexcept : at_(i.base()) {}

    // The position as a pointer of the library, to leave the range with.
    const ptr<T>& base() const noexcept { return at_; }

    T& operator*() const { return at_[0]; }
    // The element's address, checked as * checks it (the dummy's on a miss).
    T* operator->() const { return std::addressof(at_[0]); }
    T& operator[](difference_type i) const { return at_[i]; }

    checked_iterator& operator++() noexcept {
        ++at_;
        return *this;
    }
    checked_iterator& operator--() noexcept {
        --at_;
        return *this;
    }
    checked_iterator operator++(int) noexcept {
        checked_iterator before = *this;
        ++at_;
        return before;
    }
    checked_iterator operator--(int) noexcept {
        checked_iterator before = *this;
        --at_;
        return before;
    }
    checked_iterator& operator+=(difference_type n) noexcept {
        at_ += n;
        return *this;
    }
    checked_iterator& operator-=(difference_type n) noexcept {
        at_ -= n;
        return *this;
    }
    friend checked_iterator operator+(checked_iterator i, difference_type n) noexcept { return i += n; }
    friend checked_iterator operator+(difference_type n, checked_iterator i) noexcept { return i += n; }
    friend checked_iterator operator-(checked_iterator i, difference_type n) noexcept { return i -= n; }
    // Only positions in one block have a distance; otherwise a diagnostic, and 0.
    friend difference_type operator-(const checked_iterator& a, const checked_iterator& b) noexcept {
        return a.at_ - b.at_;
    }

    friend bool operator==(const checked_iterator& a, const checked_iterator& b) noexcept {
        return a.at_ == b.at_;
    }
    friend bool operator!=(const checked_iterator& a, const checked_iterator& b) noexcept {
        return a.at_ != b.at_;
    }
    friend bool operator<(const checked_iterator& a, const checked_iterator& b) noexcept {
        return a.at_ < b.at_;
    }
    friend bool operator>(const checked_iterator& a, const checked_iterator& b) noexcept {
        return a.at_ > b.at_;
    }
    friend bool operator<=(const checked_iterator& a, const checked_iterator& b) noexcept {
        return a.at_ <= b.at_;
    }
    friend bool operator>=(const checked_iterator& a, const checked_iterator& b) noexcept {
        return a.at_ >= b.at_;
    }

private:
    // Mutable: a const iterator yields T&, as the iterator concepts want, and
    // the accessor that does it is the one that checks.
    mutable ptr<T> at_;
};

// The positions [first, last) of one block. Its own begin() and end(), so that
// it needs no std::ranges::subrange; every iterator holds a reference to the
// block, so iterators outlive the view safely.
template <class T>
class checked_range
#if defined(CHECKEDPTR_HAS_RANGES)
    : public std::ranges::view_base
#endif
{
public:
    using iterator = checked_iterator<T>;

    checked_range() noexcept = default;
    checked_range(ptr<T> first, ptr<T> last) noexcept : first_(std::move(first)), last_(std::move(last)) {}
    // A range of T converts to a range of const T.
    template <class U, std::enable_if_t<std::is_same_v<const U, T> && !std::is_same_v<U, T>, int> = 0>
    checked_range(const checked_range<U>& r) noexcept : first_(r.begin()), last_(r.end()) {}

    iterator begin() const noexcept { return first_; }
    iterator end() const noexcept { return last_; }
    // A range across blocks has no size: a diagnostic, and 0.
    std::size_t size() const noexcept {
        const std::ptrdiff_t n = last_ - first_;
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    bool empty() const noexcept { return first_ == last_; }

private:
    iterator first_, last_;
};

namespace detail {
template <class T>
struct same {
    using type = T;
};
}  // namespace detail

// The positions from first up to last; last may be a ptr<T> where first is a
// read-only pointer.
template <class T>
checked_range<T> range(ptr<T> first, typename detail::same<ptr<T>>::type last) noexcept {
    return checked_range<T>(std::move(first), std::move(last));
}
// The n positions from first on (n of any integer type, at its exact value);
// none for a negative n, which would otherwise give a range that ends before it
// begins. A count that reaches beyond what an address can (past the end of the
// address space, or more than half of it away, where a distance no longer fits
// std::ptrdiff_t) ends at the farthest position that can: the range is then
// shorter than n but never empty, and its accesses report where they leave
// the block.
template <class T, class I, detail::if_integer<I> = 0>
checked_range<T> range(const ptr<T>& first, I n) {
    if (detail::isNegative(n)) return checked_range<T>(first, first);
    // In the width of an address, so that a 32-bit target needs no 64-bit division.
    constexpr std::uintptr_t size = sizeof(T);
    constexpr auto half = static_cast<std::uintptr_t>(std::numeric_limits<std::ptrdiff_t>::max()) / size;
    const auto at = reinterpret_cast<std::uintptr_t>(detail::access::position(first));
    const std::uintptr_t toTop = (std::numeric_limits<std::uintptr_t>::max() - at) / size;
    const std::uintptr_t farthest = toTop < half ? toTop : half;
    const std::uint64_t m = detail::magnitude(n);
    return checked_range<T>(first, first + (m < farthest ? static_cast<std::uintptr_t>(m) : farthest));
}

}  // namespace checkedptr

#if defined(CHECKEDPTR_HAS_RANGES)
namespace std::ranges {
template <class T>
inline constexpr bool enable_borrowed_range<checkedptr::checked_range<T>> = true;
}  // namespace std::ranges
#endif

#endif  // CHECKEDPTR_RANGE_H
