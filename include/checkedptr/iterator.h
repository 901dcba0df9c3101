// checkedptr: ptr<T> and sptr<T> as iterators of the standard algorithms.
//
// A ptr<T> has what a random-access iterator needs: steps, moves, distance,
// comparison, and element access that stays checked, so an algorithm given a
// range that runs past its block gets diagnostics and the dummy, never memory.
// The const accessors return copies, so the constrained std::ranges algorithms,
// which want the same reference from a const iterator, do not take a ptr<T>.
#ifndef CHECKEDPTR_ITERATOR_H
#define CHECKEDPTR_ITERATOR_H

#include <cstddef>      // std::ptrdiff_t
#include <iterator>     // std::iterator_traits, std::random_access_iterator_tag
#include <type_traits>  // std::remove_cv_t

#include "checkedptr/detail/config.h"  // CHECKEDPTR_MODE_NAMESPACE: the mode's own names

namespace checkedptr {
template <class T>
class ptr;
template <class T>
class sptr;
}  // namespace checkedptr

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {

// What ptr<T> and sptr<T> are as iterators.
template <class T>
struct position_iterator_traits {
    using iterator_category = std::random_access_iterator_tag;
    using value_type = std::remove_cv_t<T>;
    using difference_type = std::ptrdiff_t;
    using pointer = T*;
    using reference = T&;
};

}  // namespace detail
}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

namespace std {

template <class T>
struct iterator_traits<checkedptr::ptr<T>> : checkedptr::detail::position_iterator_traits<T> {};

// sptr<T> arithmetic yields ptr<T>, so algorithms that only step, compare and
// measure (copy, accumulate, reverse, lower_bound) take an sptr<T> range, while
// those that keep first + n in an iterator of their own (sort) take the ptr<T>.
template <class T>
struct iterator_traits<checkedptr::sptr<T>> : checkedptr::detail::position_iterator_traits<T> {};

}  // namespace std

#endif  // CHECKEDPTR_ITERATOR_H
