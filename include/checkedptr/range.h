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
#include <iterator>     // std::random_access_iterator_tag
#include <type_traits>  // std::enable_if_t, std::is_integral_v, std::remove_cv_t
#include <utility>      // std::move

#include "checkedptr/config.h"    // CHECKEDPTR_HAS_RANGES
#include "checkedptr/integers.h"  // isNegative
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

    // The position as a pointer of the library, to leave the range with.
    const ptr<T>& base() const noexcept { return at_; }

    T& operator*() const { return at_[0]; }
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
// The n positions from first on (n of any integer type); none for a negative n,
// which would otherwise give a range that ends before it begins.
template <class T, class I, std::enable_if_t<std::is_integral_v<I>, int> = 0>
checked_range<T> range(const ptr<T>& first, I n) {
    return checked_range<T>(first, first + (isNegative(n) ? I{0} : n));
}

}  // namespace checkedptr

#if defined(CHECKEDPTR_HAS_RANGES)
namespace std::ranges {
template <class T>
inline constexpr bool enable_borrowed_range<checkedptr::checked_range<T>> = true;
}  // namespace std::ranges
#endif

#endif  // CHECKEDPTR_RANGE_H
