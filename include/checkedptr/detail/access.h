// checkedptr: how the library's functions beyond the three templates (interop.h,
// range.h) reach the fields of a pointer: its block and its position, a pointer
// made from them, and the stand-in of a failed data(). The checks of a position
// are checks.h's.
#ifndef CHECKEDPTR_ACCESS_H
#define CHECKEDPTR_ACCESS_H

#include <cstddef>  // std::size_t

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

// Declared a friend by ptr<T>; its functions are used once ptr.h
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
