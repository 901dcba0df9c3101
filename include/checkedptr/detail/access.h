// checkedptr: how the library's functions beyond the three templates (interop.h)
// reach the fields of a pointer and its block.
#ifndef CHECKEDPTR_ACCESS_H
#define CHECKEDPTR_ACCESS_H

#include <cstddef>  // std::size_t
#include <cstdint>  // std::uintptr_t, std::uint64_t

#include "checkedptr/detail/scratch.h"  // the stand-in of a failed data()
#include "checkedptr/detail/seam.h"     // fatal, failure
#include "checkedptr/detail/threads.h"  // count_up

namespace checkedptr {
template <class T>
class ptr;
}  // namespace checkedptr

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {

// Declared a friend by RCobj<T> and ptr<T>; its functions are used once ptr.h
// is complete.
struct access {
    template <class T>
    static typename ptr<T>::block_type* block(const ptr<T>& p) noexcept {
        return p.top;
    }
    template <class T>
    static T* position(const ptr<T>& p) noexcept {
        return p.rptr;
    }
    // Whether the position plus i is on an element of the live block.
    template <class T>
    static bool on(const ptr<T>& p, int i) noexcept {
        return p.top && p.slot(p.top, i);
    }
    // The element at the position, which on(p, 0) vouched for.
    template <class T>
    static T* element(const ptr<T>& p) noexcept {
        return p.element(p.top, 0);
    }
    // Elements from the position, which on(p, 0) vouched for, to the block's end.
    template <class T>
    static int room(const ptr<T>& p) noexcept {
        return p.top->_max - static_cast<int>(p.elementIndex());
    }
    // Reports an access with index i that misses, as the accessors do.
    template <class T>
    static void missed(const ptr<T>& p, int i) noexcept {
        ptr<T>::diagnose(p.top, p.rptr, i);
    }
    // Reports a failure of another kind at the position plus i.
    template <class T, class Kind>
    static void failed(const ptr<T>& p, Kind kind, int i = 0) noexcept {
        ptr<T>::diagnoseAs(kind, p.top, p.rptr, i);
    }
    // What a failed data() yields in place of the block's storage; a count that
    // no stand-in can hold is fatal.
    template <class T, class N>
    static T* stand_in(const ptr<T>& p, N n) noexcept {
        const auto wanted = static_cast<unsigned long long>(n);
        using S = scratch<T>;
        T* const region =
            wanted > S::most ? nullptr : S::get({&p, p.top, p.rptr, static_cast<std::size_t>(wanted)});
        if (!region) fatal(fatal_error::stand_in);
        return region;
    }

    // ---- Positions kept outside a pointer (range.h): a block b, or none, and
    // a position p in it, checked as a ptr<T> there checks them ----
    // Whether p plus i is on one of the first count elements of b's live array
    // (count at most its _max), and the element it vouched for, as ptr<T>'s
    // accessors find them.
    template <class T>
    CHECKEDPTR_INLINE static bool onBlock(const typename ptr<T>::block_type* b, const T* p, int i,
                                          unsigned count) noexcept {
        return ptr<T>::slotAt(b, p, i, count);
    }
    template <class T>
    CHECKEDPTR_INLINE static T* elementOf(const typename ptr<T>::block_type* b, const T* p, int i) noexcept {
        return ptr<T>::elementAt(b, p, i);
    }
    // An index beyond int from p: the element it reaches in b's live array, or null.
    template <class T>
    static T* farElementOf(const typename ptr<T>::block_type* b, const T* p, bool back,
                           std::uint64_t magnitude) noexcept {
        return ptr<T>::farElementAt(b, p, back, magnitude);
    }
    // What the accessors report for a miss at p plus i, for the call that
    // returnAddress lies in.
    template <class T>
    static failure missAt(const typename ptr<T>::block_type* b, const T* p, long long i,
                          const void* returnAddress) noexcept {
        return ptr<T>::describe(ptr<T>::failureOf(b), b, p, i, returnAddress);
    }
    // Reports a miss with an index beyond int, as the wide accessors do.
    template <class T>
    static void farMissedAt(const typename ptr<T>::block_type* b, const T* p, bool back,
                            std::uint64_t magnitude) noexcept {
        ptr<T>::farMissed(b, p, back, magnitude);
    }
    // Reports a distance between blocks, as ptr<T>'s does; 0.
    template <class T>
    static std::ptrdiff_t distanceFailedAt(const typename ptr<T>::block_type* b, const T* p) noexcept {
        return ptr<T>::distanceFailed(b, p);
    }
    // A pointer at p in b (or unattached), with a reference of its own.
    template <class T>
    static ptr<T> pointerAt(typename ptr<T>::block_type* b, T* p) noexcept {
        ptr<T> made(nullptr);
        made.top = b;
        made.rptr = p;
        if (b) count_up(b->refCnt);
        return made;
    }
};

}  // namespace detail
}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

#endif  // CHECKEDPTR_ACCESS_H
