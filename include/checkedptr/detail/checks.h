// checkedptr: the checks of a position in a block, which ptr<T>, sptr<T>, the
// ranges and interop share: whether a position plus an index is on an element
// of the block, which element, and the out-of-line failures that describe and
// report a miss.
//
// Free functions of a block (or none), a position and an index, so that a
// position kept outside a pointer (a range's iterator) is checked exactly as a
// pointer's, and so that nothing of this is a member a class derived from
// ptr<T> could call.
#ifndef CHECKEDPTR_CHECKS_H
#define CHECKEDPTR_CHECKS_H

#include <cstddef>      // std::size_t, std::ptrdiff_t
#include <cstdint>      // std::uintptr_t, std::uint64_t
#include <limits>       // std::numeric_limits
#include <type_traits>  // std::remove_const_t

#include "checkedptr/detail/config.h"    // CHECKEDPTR_INLINE, CHECKEDPTR_COLD, CHECKEDPTR_FAILURE_ENDS
#include "checkedptr/detail/position.h"  // where a position plus an index lands
#include "checkedptr/detail/seam.h"      // violation_kind, failure, violation_of, violated
#include "checkedptr/detail/storage.h"   // storage a resize released, while the quarantine holds it
#include "checkedptr/rcobj.h"            // RCobj<T>: array and _max

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {
// The checks of a position, a namespace of their own within the machinery.
namespace detail::checks {

// The block of pointers to T, read-only or not.
template <class T>
using block_of = RCobj<std::remove_const_t<T>>;

// The position arithmetic (position.h) at this target's address width.
template <class T>
using positions_of = positions<std::uintptr_t, sizeof(T)>;

// Every position of a block of T lies a whole number of elements from its
// array when T's size is its alignment (storage for T is aligned for it, and
// moves are multiples of the size), so no access needs the alignment test.
template <class T>
inline constexpr bool alignedElements =
    sizeof(T) == alignof(T) &&  // NOLINT(misc-redundant-expression): equal for some T only
    positions_of<T>::powerOfTwo;

// A position as the integer it is moved as. Inlined by force: every check
// starts with it, and left to g++'s budget for a large file, the test of a
// kernel of nodes can end up called out of line.
template <class T>
CHECKEDPTR_INLINE std::uintptr_t addressOf(const T* p) noexcept {
    return reinterpret_cast<std::uintptr_t>(p);
}
// n elements of T in bytes, modulo the address width.
template <class T, class I>
inline std::uintptr_t strideOf(I n) noexcept {
    return positions_of<T>::stride(n);
}

// Whether position p plus i designates one of the first count elements of b's
// live array (count at most its _max), exactly: see positions::slot.
template <class T>
CHECKEDPTR_INLINE bool slotAt(const block_of<T>* b, const T* p, int i, unsigned count) noexcept {
    const std::uintptr_t d = addressOf<T>(p) - addressOf<T>(b->array);
    if constexpr (alignedElements<T>) return positions_of<T>::alignedSlot(d, i, count);
    return positions_of<T>::slot(d, i, count);
}

// The element that slotAt(b, p, i, ...) vouched for, in the live array. On
// 32-bit targets, as the array plus its byte offset, which compilers fold back
// to the position plus i, so that the element load need not wait for the
// array's. On 64-bit targets, as the array plus the index slotAt() compared:
// there the fold costs g++ an instruction in loops bound by instruction
// throughput.
template <class T>
CHECKEDPTR_INLINE T* elementAt(const block_of<T>* b, T* p, int i) noexcept {
    using P = positions_of<T>;
    const std::uintptr_t first = addressOf<T>(b->array);
    if constexpr (P::wide && alignedElements<T>) {
        return b->array + P::alignedIndex(addressOf<T>(p) - first, i);
    } else if constexpr (P::wide && P::powerOfTwo) {
        return b->array + P::wideIndex(addressOf<T>(p) - first, i);
    } else {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): an element of the live array
        return reinterpret_cast<T*>(first + (addressOf<T>(p) + strideOf<T>(i) - first));
    }
}

// Whether position p plus i is on an element of b's live array; never without
// a block.
template <class T>
inline bool onElement(const block_of<T>* b, const T* p, int i) noexcept {
    return b && slotAt(b, p, i, static_cast<unsigned>(b->_max));
}

// An index beyond int from position p, in exact arithmetic on elements: the
// element it reaches in b's live array, or null.
template <class T>
inline T* farElementAt(const block_of<T>* b, T* p, bool back, std::uint64_t magnitude) noexcept {
    const std::uint64_t k =
        positions_of<T>::farSlot(addressOf<T>(p) - addressOf<T>(b->array), back, magnitude);
    return k < static_cast<unsigned>(b->_max) ? b->array + k : nullptr;
}

// Element index of position p in b, truncated for a misaligned one.
template <class T>
inline std::ptrdiff_t elementIndex(const block_of<T>* b, const T* p) noexcept {
    return positions_of<T>::elements(addressOf<T>(p) - addressOf<T>(b->array));
}

// The elements from position p, which onElement(b, p, 0) vouched for, to the
// block's end.
template <class T>
inline int room(const block_of<T>* b, const T* p) noexcept {
    return b->_max - static_cast<int>(elementIndex(b, p));
}

// The kind of a miss: no block, a block without storage, or a position off it.
template <class T>
inline violation_kind failureOf(const block_of<T>* b) noexcept {
    return !b             ? violation_kind::null_pointer
           : b->_max == 0 ? violation_kind::unallocated
                          : violation_kind::out_of_range;
}

// A failed access at index i, or selection, from position p of block b (or
// none), for the call that returnAddress lies in. Fields are passed by value so
// that the pointer's own address does not escape: the compiler can then keep
// them in registers across the accessor. The raw facts go to violation.h, which
// names the type and finds the call site from returnAddress.
template <class T>
inline failure describe(violation_kind failed, const block_of<T>* b, const T* p, long long i,
                        const void* returnAddress) noexcept {
    // Without storage a position counts from nothing: the index argument.
    if (!b || !b->array) return {failed, i, 0, returnAddress, b, p};
    // Added as unsigned: a position may lie as far off as an address can, and
    // the sum then wraps instead of overflowing.
    const auto index = static_cast<long long>(static_cast<unsigned long long>(elementIndex(b, p)) +
                                              static_cast<unsigned long long>(i));
    // Off the storage, it may lie in storage that a resize released, while
    // the quarantine holds it: its index there too.
    std::uintptr_t first = 0;
    std::size_t n = 0;
    if ((index < 0 || index >= b->_max) &&
        storage<std::remove_const_t<T>>::released(addressOf<T>(p), first, n)) {
        const auto old = static_cast<long long>(
            static_cast<unsigned long long>(positions_of<T>::elements(addressOf<T>(p) - first)) +
            static_cast<unsigned long long>(i));
        return {failed, index, b->_max, returnAddress, b, p, static_cast<long long>(n), old};
    }
    return {failed, index, b->_max, returnAddress, b, p};
}

// The reports below are called from the failing function itself, so that their
// return address lies in it or where it was inlined. T is given, never deduced:
// it names the element type of the pointer, read-only or not.

// Reports a failed access with index i, as the accessors do.
template <class T>
CHECKEDPTR_FAILURE_ENDS CHECKEDPTR_COLD void diagnose(const block_of<T>* b, const T* p, int i) noexcept {
    violated(violation_of<T>(describe<T>(failureOf<T>(b), b, p, i, CHECKEDPTR_RETURN_ADDRESS())));
}

// Reports a failure of the given kind at position p plus i (interop.h).
template <class T>
CHECKEDPTR_FAILURE_ENDS CHECKEDPTR_COLD void diagnoseAs(violation_kind kind, const block_of<T>* b, const T* p,
                                                        int i) noexcept {
    violated(violation_of<T>(describe<T>(kind, b, p, i, CHECKEDPTR_RETURN_ADDRESS())));
}

// Reports a failed access with an index beyond int, from the far path itself.
template <class T>
CHECKEDPTR_FAILURE_ENDS CHECKEDPTR_COLD void farMissed(const block_of<T>* b, const T* p, bool back,
                                                       std::uint64_t magnitude) noexcept {
    failure v = describe<T>(failureOf<T>(b), b, p, 0, CHECKEDPTR_RETURN_ADDRESS());
    // The index asked for, from the block's first element, held to the range of
    // long long: the exact value can lie beyond it. Unsigned arithmetic wraps to
    // the right room on either side of 0.
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
    const auto base = static_cast<std::uint64_t>(b && b->array ? elementIndex(b, p) : 0);
    const std::uint64_t room = back ? base + most + 1 : most - base;  // to the end of long long's range
    v.index = back ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
    if (magnitude <= room) v.index = static_cast<long long>(back ? base - magnitude : base + magnitude);
    violated(violation_of<T>(v));
}

// Reports a distance between blocks; 0.
template <class T>
CHECKEDPTR_FAILURE_ENDS CHECKEDPTR_COLD std::ptrdiff_t distanceFailed(const block_of<T>* b,
                                                                      const T* p) noexcept {
    violated(
        violation_of<T>(describe<T>(violation_kind::invalid_distance, b, p, 0, CHECKEDPTR_RETURN_ADDRESS())));
#if !defined(CHECKEDPTR_FAIL_FAST)
    return 0;
#endif
}

}  // namespace detail::checks
}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

#endif  // CHECKEDPTR_CHECKS_H
