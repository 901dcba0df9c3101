// checkedptr: checked storage handed to C and to code that takes raw pointers.
//
// memcpy, strlen, printf("%s") and std::span take a raw pointer and trust it.
// These functions check once, at the boundary, that what the raw pointer will be
// used for lies in the live block, and report a violation like a failed access
// otherwise; what happens through the raw pointer afterwards is not checked.
#ifndef CHECKEDPTR_INTEROP_H
#define CHECKEDPTR_INTEROP_H

#include <cstddef>      // std::size_t
#include <cstdint>      // std::uint64_t
#include <cstring>      // std::memchr
#include <type_traits>  // std::enable_if_t, std::is_same_v

#include "checkedptr/detail/access.h"    // on, room, element, missed
#include "checkedptr/detail/config.h"    // CHECKEDPTR_INLINE, CHECKEDPTR_NOINLINE
#include "checkedptr/detail/integers.h"  // if_integer, isNegative, magnitude
#include "checkedptr/pointer.h"          // ptr<T>

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {

// The number of elements from p's position to the end of its live block; 0 when
// the position is not on an element.
template <class T>
std::size_t extent(const ptr<T>& p) noexcept {
    if (!detail::access::on(p, 0)) return 0;
    return static_cast<std::size_t>(detail::access::room(p));
}

namespace detail {
// data() in full, for every count; out of line, so that the common case alone
// goes where data() is called.
template <class T, class I>
CHECKEDPTR_NOINLINE T* data_in_full(const ptr<T>& p, I n) noexcept {
    if (n == 0) {
        // A valid pointer to nothing all the same: C calls take a null one for
        // no pointer at all (memcpy's is undefined, strtok's resumes).
        const bool onBlock = detail::access::on(p, 0) || detail::access::on(p, -1);
        return onBlock ? detail::access::position(p) : detail::access::stand_in(p, 0);
    }
    if (detail::isNegative(n)) {
        detail::access::failed(p, violation_kind::negative_count);
        return detail::access::stand_in(p, 1);
    }
    if (!detail::access::on(p, 0)) {
        detail::access::missed(p, 0);
        return detail::access::stand_in(p, detail::magnitude(n));
    }
    const int room = detail::access::room(p);
    // The whole of n: a 128-bit count beyond 2^64 is more than any block holds.
    if (detail::magnitude(n) > static_cast<std::uint64_t>(room)) {
        detail::access::missed(p, room);
        return detail::access::stand_in(p, detail::magnitude(n));
    }
    return detail::access::element(p);
}
}  // namespace detail

// The address of the element at p's position, for the n elements from there
// (n of any integer type, at its exact value), once all n lie in the live block.
// Otherwise a violation, reported as an access at the first index that misses
// (a negative n as a negative count, at the position), and a stand-in: at least
// n value-initialised elements that belong to no block (scratch.h), so that the
// call they feed completes harmlessly; a count no stand-in can hold is fatal.
// For n == 0 the position's address when it is on the block or just past its
// end, else a stand-in, and no violation: never nullptr.
template <class T, class I, detail::if_integer<I> = 0>
CHECKEDPTR_INLINE T* data(const ptr<T>& p, I n) noexcept {
    if (!detail::isNegative(n) && n != 0 && detail::access::on(p, 0) &&
        detail::magnitude(n) <= static_cast<std::uint64_t>(detail::access::room(p)))
        return detail::access::element(p);
    return detail::data_in_full(p, n);
}

// The characters from p's position as a C string, once a '\0' lies between the
// position and the end of the live block. Otherwise a violation (an access at
// the position when that is not on an element, or a string without its
// terminator, at the first index past the block) and an empty string.
template <class C, std::enable_if_t<std::is_same_v<std::remove_const_t<C>, char>, int> = 0>
const char* c_str(const ptr<C>& p) noexcept {
    if (!detail::access::on(p, 0)) {
        detail::access::missed(p, 0);
        return "";
    }
    const int room = detail::access::room(p);
    const char* const s = detail::access::element(p);
    if (std::memchr(s, '\0', static_cast<std::size_t>(room)) != nullptr) return s;
    detail::access::failed(p, violation_kind::unterminated_string, room);
    return "";
}

}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

// The report wing last, in every file, or with CHECKEDPTR_COMPILED_ONCE in the
// one that defines CHECKEDPTR_DEFINE_ONCE.
#if !defined(CHECKEDPTR_COMPILED_ONCE) || defined(CHECKEDPTR_DEFINE_ONCE)
#include "checkedptr/wing/all.h"
#endif

#endif  // CHECKEDPTR_INTEROP_H
