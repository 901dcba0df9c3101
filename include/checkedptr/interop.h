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
#include "checkedptr/detail/checks.h"    // onElement, room, elementAt, diagnose, diagnoseAs
#include "checkedptr/detail/config.h"    // CHECKEDPTR_INLINE, CHECKEDPTR_NOINLINE
#include "checkedptr/detail/integers.h"  // if_integer, isNegative, magnitude
#include "checkedptr/pointer.h"          // ptr<T>

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {

// The number of elements from p's position to the end of its live block; 0 when
// the position is not on an element.
template <class T>
std::size_t extent(const ptr<T>& p) noexcept {
    const auto* const b = detail::access::block(p);
    const T* const at = detail::access::position(p);
    if (!detail::checks::onElement(b, at, 0)) return 0;
    return static_cast<std::size_t>(detail::checks::room(b, at));
}

namespace detail {
// data() in full, for every count; out of line, so that the common case alone
// goes where data() is called.
template <class T, class I>
CHECKEDPTR_NOINLINE T* data_in_full(const ptr<T>& p, I n) noexcept {
    const auto* const b = access::block(p);
    T* const at = access::position(p);
    if (n == 0) {
        // A valid pointer to nothing all the same: C calls take a null one for
        // no pointer at all (memcpy's is undefined, strtok's resumes).
        return checks::onElement(b, at, 0) || checks::onElement(b, at, -1) ? at : access::stand_in(p, 0);
    }
    if (isNegative(n)) {
        checks::diagnoseAs<T>(violation_kind::negative_count, b, at, 0);
        return access::stand_in(p, 1);
    }
    if (!checks::onElement(b, at, 0)) {
        checks::diagnose<T>(b, at, 0);
        return access::stand_in(p, magnitude(n));
    }
    const int left = checks::room(b, at);
    // The whole of n: a 128-bit count beyond 2^64 is more than any block holds.
    if (magnitude(n) > static_cast<std::uint64_t>(left)) {
        checks::diagnose<T>(b, at, left);
        return access::stand_in(p, magnitude(n));
    }
    return checks::elementAt(b, at, 0);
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
    const auto* const b = detail::access::block(p);
    T* const at = detail::access::position(p);
    if (!detail::isNegative(n) && n != 0 && detail::checks::onElement(b, at, 0) &&
        detail::magnitude(n) <= static_cast<std::uint64_t>(detail::checks::room(b, at)))
        return detail::checks::elementAt(b, at, 0);
    return detail::data_in_full(p, n);
}

// The characters from p's position as a C string, once a '\0' lies between the
// position and the end of the live block. Otherwise a violation (an access at
// the position when that is not on an element, or a string without its
// terminator, at the first index past the block) and an empty string.
template <class C, std::enable_if_t<std::is_same_v<std::remove_const_t<C>, char>, int> = 0>
const char* c_str(const ptr<C>& p) noexcept {
    const auto* const b = detail::access::block(p);
    C* const at = detail::access::position(p);
    if (!detail::checks::onElement(b, at, 0)) {
        detail::checks::diagnose<C>(b, at, 0);
        return "";
    }
    const int room = detail::checks::room(b, at);
    const char* const s = detail::checks::elementAt(b, at, 0);
    if (std::memchr(s, '\0', static_cast<std::size_t>(room)) != nullptr) return s;
    detail::checks::diagnoseAs<C>(violation_kind::unterminated_string, b, at, room);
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
