// checkedptr: how the library's functions beyond the three templates (interop.h)
// reach the fields of a pointer and its block.
#ifndef CHECKEDPTR_ACCESS_H
#define CHECKEDPTR_ACCESS_H

#include <cstddef>  // std::size_t

#include "checkedptr/scratch.h"    // the stand-in of a failed data()
#include "checkedptr/violation.h"  // fatal

template <class T>
class ptr;

namespace checkedptr::detail {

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
    static T* stand_in(const ptr<T>&, N n) noexcept {
        const auto wanted = static_cast<unsigned long long>(n);
        using S = scratch<T>;
        T* const region = wanted > S::most ? nullptr : S::get(static_cast<std::size_t>(wanted));
        if (!region) fatal(fatal_error::stand_in);
        return region;
    }
};

}  // namespace checkedptr::detail

#endif  // CHECKEDPTR_ACCESS_H
