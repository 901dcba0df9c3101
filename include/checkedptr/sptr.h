// checkedptr: sptr<T>, a ptr<T> that also selects members of the element at
// its position; a selection that fails ends the process.
#ifndef CHECKEDPTR_SPTR_H
#define CHECKEDPTR_SPTR_H

#include <cstddef>  // std::nullptr_t
#include <utility>  // std::move

#include "checkedptr/detail/checks.h"   // describe
#include "checkedptr/detail/config.h"   // CHECKEDPTR_COLD, CHECKEDPTR_INLINE, CHECKEDPTR_LIKELY
#include "checkedptr/detail/seam.h"     // violation_kind, report_failure, fatal_end
#include "checkedptr/detail/threads.h"  // library_guard
#include "checkedptr/pointer.h"         // ptr<T>

namespace checkedptr {

// sptr<T>: a ptr<T> that selects members of the element at its position.
// - Selection through a position that is not on an element of the live block
//   (null included) prints a message and ends the process with status 1.
// - Arithmetic is inherited, so p + n and p++ yield plain ptr<T>.
template <class T>
class sptr : public ptr<T> {
    template <class U>
    using if_adds_const = typename ptr<T>::template if_adds_const<U>;

public:
    using block_type = typename ptr<T>::block_type;

    // ---- Pinned by the driver's report (tests/golden): the constructors of
    // ptr<T>, the destructor and operator->, the last virtual function ----
    // Every constructor of ptr<T> but the copies, which make a ptr<T>.
    using ptr<T>::ptr;
    sptr() = default;
    // Declared here, not inherited, so that an element type that cannot be
    // copied is reported at the caller's line rather than at this declaration.
    sptr(const T* values, int n) : ptr<T>(values, n) {}
    sptr(const sptr&) = default;
    sptr(sptr&&) noexcept = default;
    sptr& operator=(const sptr&) = default;
    sptr& operator=(sptr&&) noexcept = default;
    ~sptr() override = default;

    virtual CHECKEDPTR_INLINE T* operator->() { return select(); }

    // ---- Additions: from a ptr<T>, and selection through a const sptr ----
    // Shares p's block and position. Explicit, since selection through the
    // result may end the process where an access through p would not.
    explicit sptr(const ptr<T>& p) noexcept : ptr<T>(p) {}
    explicit sptr(ptr<T>&& p) noexcept : ptr<T>(std::move(p)) {}
    // Selects through a const sptr with the same checks; the element stays
    // modifiable, as through a const built-in pointer.
    CHECKEDPTR_INLINE T* operator->() const { return select(); }

    // ---- Null and read-only views ----
    sptr& operator=(std::nullptr_t) noexcept {
        ptr<T>::operator=(nullptr);
        return *this;
    }
    // Read-only from an sptr<U> (U is T without const), and explicitly from a ptr<U>.
    template <class U, if_adds_const<U> = 0>
    sptr(const sptr<U>& p) noexcept : ptr<T>(p) {}
    template <class U, if_adds_const<U> = 0>
    sptr(sptr<U>&& p) noexcept : ptr<T>(std::move(p)) {}
    template <class U, if_adds_const<U> = 0>
    explicit sptr(const ptr<U>& p) noexcept : ptr<T>(p) {}
    template <class U, if_adds_const<U> = 0>
    explicit sptr(ptr<U>&& p) noexcept : ptr<T>(std::move(p)) {}
    template <class U, if_adds_const<U> = 0>
    sptr& operator=(const sptr<U>& p) noexcept {
        ptr<T>::operator=(p);
        return *this;
    }
    template <class U, if_adds_const<U> = 0>
    sptr& operator=(sptr<U>&& p) noexcept {
        ptr<T>::operator=(std::move(p));
        return *this;
    }

private:
    // Always inlined: a walk through a list or a tree selects at every step, and
    // a call per selection would cost more than the check. The element is the
    // position itself once the check has vouched for it, so that the load of
    // the next node need not wait for the load of the block's array.
    CHECKEDPTR_INLINE T* select() const {
        if (block_type* const b = this->top; b && CHECKEDPTR_LIKELY(this->slot(b, 0))) return this->rptr;
        selectionFailed(this->top, this->rptr);
    }

    [[noreturn]] CHECKEDPTR_COLD static void selectionFailed(const block_type* b, const T* p);
};

template <class T>
CHECKEDPTR_MODE_TAG void sptr<T>::selectionFailed(const block_type* b, const T* p) {
    const checkedptr::detail::library_guard lock;  // no other thread's violation before the ending
    checkedptr::violated(checkedptr::detail::violation_of<T>(checkedptr::detail::checks::describe<T>(
        checkedptr::violation_kind::invalid_selection, b, p, 0, CHECKEDPTR_RETURN_ADDRESS())));
    checkedptr::fatal_end();
}

}  // namespace checkedptr

// The report wing last, in every file, or with CHECKEDPTR_COMPILED_ONCE in the
// one that defines CHECKEDPTR_DEFINE_ONCE.
#if !defined(CHECKEDPTR_COMPILED_ONCE) || defined(CHECKEDPTR_DEFINE_ONCE)
#include "checkedptr/wing/all.h"
#endif

#endif  // CHECKEDPTR_SPTR_H
