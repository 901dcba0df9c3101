// checkedptr: the library's new and delete beyond the constructors: make_ptr
// and make_sptr build one element from constructor arguments, dispose destroys
// a block's elements at once.
#ifndef CHECKEDPTR_MAKE_H
#define CHECKEDPTR_MAKE_H

#include <new>          // std::nothrow
#include <type_traits>  // std::remove_const_t, std::is_constructible_v
#include <utility>      // std::forward

#include "checkedptr/detail/checks.h"   // describe
#include "checkedptr/detail/config.h"   // CHECKEDPTR_COLD, CHECKEDPTR_RETURN_ADDRESS, CHECKEDPTR_INLINE_*
#include "checkedptr/detail/seam.h"     // violated, double_dispose
#include "checkedptr/detail/threads.h"  // count_up, count_read
#include "checkedptr/pointer.h"         // ptr<T>
#include "checkedptr/rcobj.h"           // RCobj<T>
#include "checkedptr/sptr.h"            // sptr<T>

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {

// Declared a friend by RCobj<T> and ptr<T>.
struct making {
    template <class T>
    static void dispose(const ptr<T>& p) {
        typename ptr<T>::block_type* const b = p.top;
        if (!b) return;
        if (b->_max == 0) return disposeFailed(checkedptr::violation_kind::double_dispose, b, p.rptr);
        // Only the block's first element frees it, as only what new[] returned
        // may go to delete[]: a position elsewhere in the block, past it, or left
        // in storage that a resize released frees nothing.
        if (p.rptr != b->array)
            return disposeFailed(checkedptr::violation_kind::misplaced_dispose, b, p.rptr);
        // The release that follows is a dispose's, for the history (origins.h).
        if (ptr<T>::block_type::recording()) checkedptr::detail::note_disposing(CHECKEDPTR_RETURN_ADDRESS());
        // p's position stays where it was, as every other pointer's does, so
        // that it compares as they do; so the storage waits in the quarantine.
        // The block is held: p may live in one of the elements that go.
        struct Hold {
            typename ptr<T>::block_type* block;
            ~Hold() { block->release(); }
        } const hold{b};
        checkedptr::detail::count_up(b->refCnt);
        b->empty([](std::remove_const_t<T>*) noexcept {});
    }

    template <class T>
    CHECKEDPTR_COLD static void disposeFailed(checkedptr::violation_kind kind,
                                              const typename ptr<T>::block_type* b, const T* p) noexcept {
        checkedptr::violated(checkedptr::detail::violation_of<T>(
            checkedptr::detail::checks::describe<T>(kind, b, p, 0, CHECKEDPTR_RETURN_ADDRESS())));
    }

    // Members of an aggregate that args leave out are meant to take their
    // defaults, as in new E{args...}: no warning for them.
#if defined(__GNUC__) || defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#endif
    template <class E, class... Args>
    static E construct(Args&&... args) {
        if constexpr (std::is_constructible_v<E, Args&&...>)
            return E(std::forward<Args>(args)...);
        else
            return E{std::forward<Args>(args)...};
    }
#if defined(__GNUC__) || defined(__clang__)
#pragma GCC diagnostic pop
#endif

    // A pointer of type P (a ptr or sptr) to a new block of one element made from
    // args, in place. The element's pointers to its own type that args leave out
    // start unattached, as in the library's own blocks. The element is made first:
    // when its construction throws there is no block and no pointer yet, so
    // nothing is counted or traced, as with a throwing new E(args...).
    template <class P, class... Args>
    static P makeOne(Args&&... args) {
        using E = std::remove_const_t<typename P::element_type>;
        using B = RCobj<E>;
        // The block object and the element in one allocation; failing that, the
        // element and then the object, each failing as it always did.
        B* block = B::makeSlotted([&](void* where) {
            const typename B::building_scope scope;
            return ::new (where) E(construct<E>(std::forward<Args>(args)...));
        });
        if (!block) block = B::makeApart([&]() -> E { return construct<E>(std::forward<Args>(args)...); });
        if (B::recording()) block = B::madeOrFailed(block);
        B::charge(static_cast<std::int64_t>(sizeof(E)) + static_cast<std::int64_t>(sizeof(B)));
        ++block->refCnt;
        P p(nullptr);
        p.top = block;
        p.rptr = block->array;
        return p;
    }
};

}  // namespace detail
}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {

// The library's delete: destroys the elements of p's block and frees their
// storage at once, as p.reSize(0) does, so that an access through any pointer
// into the block reports unallocated memory instead of reading what a built-in
// delete would have left. Does nothing through an unattached pointer, like
// delete nullptr. Disposing of a block that has no storage is a double delete,
// and disposing through any position but the block's first element (one inside
// or past the block, or one left in storage a resize released) is a misplaced
// delete: each a violation that changes nothing. Lists whose elements dispose
// of the next node go whatever their length, as their destruction does.
// p's position stays where the storage was, like that of every other pointer
// into the block, so that comparisons with them say what they said before.
// Inlined by force when unoptimised, so that the release's recorded return
// addresses (origins.h) reach the caller's line there too.
template <class T>
CHECKEDPTR_INLINE_UNOPTIMISED void dispose(const ptr<T>& p) {
    detail::making::dispose<T>(p);
}

// A new block of one element constructed from args (braces for an aggregate),
// like new T(args...). Its pointers to T that args leave out start unattached,
// so make_sptr<node>(5) allocates exactly one block.
template <class T, class... Args>
ptr<T> make_ptr(Args&&... args) {
    return detail::making::makeOne<ptr<T>>(std::forward<Args>(args)...);
}
template <class T, class... Args>
sptr<T> make_sptr(Args&&... args) {
    return detail::making::makeOne<sptr<T>>(std::forward<Args>(args)...);
}

}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

// The report wing last, in every file, or with CHECKEDPTR_COMPILED_ONCE in the
// one that defines CHECKEDPTR_DEFINE_ONCE.
#if !defined(CHECKEDPTR_COMPILED_ONCE) || defined(CHECKEDPTR_DEFINE_ONCE)
#include "checkedptr/wing/all.h"
#endif

#endif  // CHECKEDPTR_MAKE_H
