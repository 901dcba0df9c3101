// checkedptr: a range of positions in a block, for range-for, the standard
// algorithms and, under C++20, std::ranges algorithms and std::views adaptors.
//
// Not included by ptr.h: include it where it is used. A ptr<T> itself is no
// std::ranges iterator, since its const accessors return copies; the iterator
// here yields T& from a const iterator too, checked as ptr<T>'s accessor checks.
// It is a random-access iterator and deliberately not a contiguous one: that
// would let algorithms turn it into a raw pointer and skip the checks.
//
// The range holds the reference to the block, through a handle (handles.h);
// an iterator is a key naming the handle and its generation when the range was
// made, and the position: two words on a 64-bit target, copied as they are and
// passed in registers. Every access checks the generation, then the position
// against the block's live storage, so a resize in the middle of an algorithm
// is caught as through a pointer, and an iterator used after the last copy of
// its range has gone reports range_ended instead of reaching a block that may
// be gone.
#ifndef CHECKEDPTR_RANGE_H
#define CHECKEDPTR_RANGE_H

#include <cstddef>      // std::ptrdiff_t, std::size_t
#include <cstdint>      // std::uint64_t, std::uintptr_t
#include <iterator>     // std::random_access_iterator_tag
#include <limits>       // std::numeric_limits
#include <memory>       // std::addressof
#include <type_traits>  // std::remove_cv_t, std::enable_if_t
#include <utility>      // std::move

#include "checkedptr/detail/access.h"    // the checks of a position outside a pointer
#include "checkedptr/detail/checks.h"    // the checks of a position outside a pointer
#include "checkedptr/detail/config.h"    // CHECKEDPTR_HAS_RANGES, CHECKEDPTR_LIKELY, CHECKEDPTR_COLD
#include "checkedptr/detail/dummy.h"     // what a failed access yields
#include "checkedptr/detail/handles.h"   // range_handles
#include "checkedptr/detail/integers.h"  // if_integer, fitsInt, isNegative, magnitude
#include "checkedptr/detail/position.h"  // positions<>::elements
#include "checkedptr/detail/seam.h"      // violated, violation_of
#include "checkedptr/ptr.h"

#if defined(CHECKEDPTR_HAS_RANGES)
#include <ranges>  // std::ranges::view_base
#endif

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {

template <class T>
class checked_range;

namespace detail {
struct ranges_access;
}  // namespace detail

// A position in a block that steps, compares and measures like a ptr<T>, and
// whose every access is checked as ptr<T>'s accessor checks it, while a range
// of its own lives.
template <class T>
class checked_iterator {
    using handles = detail::range_handles<std::remove_const_t<T>>;
    using handle = typename handles::handle;
    using key = typename handles::key;
    using block_type = RCobj<std::remove_const_t<T>>;

public:
    using iterator_category = std::random_access_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = std::remove_cv_t<T>;
    using difference_type = std::ptrdiff_t;
    using pointer = T*;
    using reference = T&;

    checked_iterator() noexcept = default;
    // An iterator over T converts to one over const T, as T* to const T*.
    template <class U, std::enable_if_t<std::is_same_v<const U, T> && !std::is_same_v<U, T>, int> = 0>
    checked_iterator(const checked_iterator<U>& i) noexcept : key_(i.key_), at_(i.at_) {}

    // The position as a pointer of the library, to leave the range with: one
    // more reference to the block. After the range has ended, a report and an
    // unattached pointer at the position.
    ptr<T> base() const noexcept {
        if (live()) return detail::access::pointerAt<T>(detail::word_read(handles::of(key_)->block), at_);
        if (!handles::isNone(key_)) ended(0);
        return detail::access::pointerAt<T>(nullptr, at_);
    }

    CHECKEDPTR_INLINE T& operator*() const { return at(0); }
    // The element's address, checked as * checks it (the dummy's on a miss).
    CHECKEDPTR_INLINE T* operator->() const { return std::addressof(at(0)); }
    CHECKEDPTR_INLINE T& operator[](difference_type i) const {
        if (CHECKEDPTR_LIKELY(detail::fitsInt(i))) return at(static_cast<int>(i));
        return far(i);
    }

    CHECKEDPTR_INLINE checked_iterator& operator++() noexcept { return *this += 1; }
    CHECKEDPTR_INLINE checked_iterator& operator--() noexcept { return *this -= 1; }
    CHECKEDPTR_INLINE checked_iterator operator++(int) noexcept {
        checked_iterator before = *this;
        ++*this;
        return before;
    }
    CHECKEDPTR_INLINE checked_iterator operator--(int) noexcept {
        checked_iterator before = *this;
        --*this;
        return before;
    }
    // Moves as ptr<T> moves: as an integer, wrapping at the width of an address.
    CHECKEDPTR_INLINE checked_iterator& operator+=(difference_type n) noexcept {
        at_ = moved(at_, positions<>::stride(n));
        return *this;
    }
    CHECKEDPTR_INLINE checked_iterator& operator-=(difference_type n) noexcept {
        at_ = moved(at_, std::uintptr_t{0} - positions<>::stride(n));
        return *this;
    }
    CHECKEDPTR_INLINE friend checked_iterator operator+(checked_iterator i, difference_type n) noexcept {
        return i += n;
    }
    CHECKEDPTR_INLINE friend checked_iterator operator+(difference_type n, checked_iterator i) noexcept {
        return i += n;
    }
    CHECKEDPTR_INLINE friend checked_iterator operator-(checked_iterator i, difference_type n) noexcept {
        return i -= n;
    }
    // Only positions in one block have a distance; otherwise a diagnostic, and 0.
    // Two iterators of one range have theirs even after it has ended.
    CHECKEDPTR_INLINE friend difference_type operator-(const checked_iterator& a,
                                                       const checked_iterator& b) noexcept {
        if (CHECKEDPTR_LIKELY(a.key_ == b.key_ && (!handles::isNone(a.key_) || a.at_ == b.at_)))
            return elements(address(a.at_) - address(b.at_));
        return distance(a, b);
    }

    // Positions compare by address, as ptr<T>'s do.
    CHECKEDPTR_INLINE friend bool operator==(const checked_iterator& a, const checked_iterator& b) noexcept {
        return address(a.at_) == address(b.at_);
    }
    CHECKEDPTR_INLINE friend bool operator!=(const checked_iterator& a, const checked_iterator& b) noexcept {
        return !(a == b);
    }
    CHECKEDPTR_INLINE friend bool operator<(const checked_iterator& a, const checked_iterator& b) noexcept {
        return address(a.at_) < address(b.at_);
    }
    CHECKEDPTR_INLINE friend bool operator>(const checked_iterator& a, const checked_iterator& b) noexcept {
        return b < a;
    }
    CHECKEDPTR_INLINE friend bool operator<=(const checked_iterator& a, const checked_iterator& b) noexcept {
        return !(b < a);
    }
    CHECKEDPTR_INLINE friend bool operator>=(const checked_iterator& a, const checked_iterator& b) noexcept {
        return !(a < b);
    }

private:
    template <class>
    friend class checked_iterator;
    friend class checked_range<T>;

    // A template, so that T need not be complete where the iterator is.
    template <class U = T>
    using positions = detail::positions<std::uintptr_t, sizeof(U)>;

    checked_iterator(key k, T* at) noexcept : key_(k), at_(at) {}

    // Inlined by force, as everything an algorithm calls per step: in a large
    // program g++ otherwise leaves some of these calls out of line.
    CHECKEDPTR_INLINE static std::uintptr_t address(const T* p) noexcept {
        return reinterpret_cast<std::uintptr_t>(p);
    }
    CHECKEDPTR_INLINE static std::ptrdiff_t elements(std::uintptr_t d) noexcept {
        return positions<>::elements(d);
    }
    CHECKEDPTR_INLINE static T* moved(T* p, std::uintptr_t bytes) noexcept {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): positions are integers, so any of them is defined
        return reinterpret_cast<T*>(address(p) + bytes);
    }

    CHECKEDPTR_INLINE bool live() const noexcept { return handles::current(handles::of(key_), key_); }

    // The checked access at the position plus i: through a live handle to a
    // live element, or a report and the dummy that ptr<T>'s accessor yields.
    CHECKEDPTR_INLINE T& at(int i) const {
        using dummy = detail::dummy<T, detail::writable_dummy>;
        dummy::make();
        if constexpr (detail::threads) {
            // The block only once the generation vouches for it: another thread
            // may end the range that holds the block a stale handle now has.
            if (CHECKEDPTR_LIKELY(live())) {
                const block_type* const b = detail::word_read(handles::of(key_)->block);
                if (CHECKEDPTR_LIKELY(detail::checks::slotAt(b, at_, i, static_cast<unsigned>(b->_max))))
                    return *detail::checks::elementAt(b, at_, i);
            }
        } else {
            // Every handle has a block object (handles.h), so the block is read
            // before the generation is known, and an ended range's iterator
            // finds no element at all: one test, and reads that can leave a loop.
            const handle* const h = handles::of(key_);
            const block_type* const b = h->block;
            const unsigned count =
                static_cast<unsigned>(b->_max) & (0U - static_cast<unsigned>(handles::current(h, key_)));
            if (CHECKEDPTR_LIKELY(detail::checks::slotAt(b, at_, i, count)))
                return *detail::checks::elementAt(b, at_, i);
        }
        missed(key_, at_, i);
        return dummy::get();
    }
    CHECKEDPTR_COLD T& far(difference_type i) const;

    // Called from the accessor itself, so that the return address lies where
    // it was inlined, as for ptr<T>'s.
    CHECKEDPTR_FAILURE_ENDS CHECKEDPTR_COLD static void missed(key k, const T* p, int i) noexcept;
    CHECKEDPTR_FAILURE_ENDS CHECKEDPTR_COLD static void ended(long long i) noexcept;
    CHECKEDPTR_COLD static difference_type distance(const checked_iterator& a,
                                                    const checked_iterator& b) noexcept;

    // handles::noneKey() for an iterator without a block; it names a handle
    // once constructed.
    key key_ = handles::noneKey();
    T* at_ = nullptr;
};

template <class T>
void checked_iterator<T>::missed(key k, const T* p, int i) noexcept {
    const void* const returnAddress = CHECKEDPTR_RETURN_ADDRESS();
    const bool none = handles::isNone(k);
    const handle* const h = handles::of(k);
    const block_type* const b = none ? nullptr : detail::word_read(h->block);
    if (!none && !handles::current(h, k)) {
        violated(detail::violation_of<T>(detail::failure{violation_kind::range_ended, i, 0, returnAddress}));
    } else {
        violated(detail::violation_of<T>(
            detail::checks::describe<T>(detail::checks::failureOf<T>(b), b, p, i, returnAddress)));
    }
}

template <class T>
void checked_iterator<T>::ended(long long i) noexcept {
    violated(detail::violation_of<T>(
        detail::failure{violation_kind::range_ended, i, 0, CHECKEDPTR_RETURN_ADDRESS()}));
}

// An index beyond int lands where its exact value says, as for ptr<T>.
template <class T>
T& checked_iterator<T>::far(difference_type i) const {
    const bool back = detail::isNegative(i);
    const std::uint64_t magnitude = detail::magnitude(i);
    if (handles::isNone(key_)) {
        detail::checks::farMissed<T>(nullptr, at_, back, magnitude);
    } else if (!live()) {
        ended(static_cast<long long>(i));
    } else {
        const block_type* const b = detail::word_read(handles::of(key_)->block);
        if (T* const e = detail::checks::farElementAt(b, at_, back, magnitude)) return *e;
        detail::checks::farMissed<T>(b, at_, back, magnitude);
    }
    return detail::dummy<T, detail::writable_dummy>::get();
}

// Iterators of different ranges: the distance of their blocks' positions when
// both ranges live and share a block; otherwise a report, and 0.
template <class T>
std::ptrdiff_t checked_iterator<T>::distance(const checked_iterator& a, const checked_iterator& b) noexcept {
    const bool aNone = handles::isNone(a.key_), bNone = handles::isNone(b.key_);
    if ((!aNone && !a.live()) || (!bNone && !b.live())) {
        ended(0);
        return 0;
    }
    const block_type* const ba = aNone ? nullptr : detail::word_read(handles::of(a.key_)->block);
    const block_type* const bb = bNone ? nullptr : detail::word_read(handles::of(b.key_)->block);
    if (ba == bb && (ba || a.at_ == b.at_)) return elements(address(a.at_) - address(b.at_));
    return detail::checks::distanceFailed<T>(ba, a.at_);
}

// The positions [first, last) of one block. Its own begin() and end(), so that
// it needs no std::ranges::subrange. It and its copies hold the block: an
// iterator is good while one of them lives, and reports once they have gone.
template <class T>
class checked_range
#if defined(CHECKEDPTR_HAS_RANGES)
    : public std::ranges::view_base
#endif
{
    using handles = detail::range_handles<std::remove_const_t<T>>;

public:
    using iterator = checked_iterator<T>;

    checked_range() noexcept = default;
    // A handle for first's block, shared by last when it lies in the same one
    // (counted twice), so that each end releases one count.
    checked_range(ptr<T> first, ptr<T> last) noexcept
        : first_(attach(first, nullptr)), last_(attach(last, &first_)) {}
    // A range of T converts to a range of const T.
    template <class U, std::enable_if_t<std::is_same_v<const U, T> && !std::is_same_v<U, T>, int> = 0>
    checked_range(const checked_range<U>& r) noexcept : first_(r.first_), last_(r.last_) {
        share();
    }

    checked_range(const checked_range& r) noexcept : first_(r.first_), last_(r.last_) { share(); }
    checked_range(checked_range&& r) noexcept : first_(r.first_), last_(r.last_) { r.first_ = r.last_ = {}; }
    checked_range& operator=(const checked_range& r) noexcept {
        checked_range copy(r);
        swap(copy);
        return *this;
    }
    checked_range& operator=(checked_range&& r) noexcept {
        checked_range taken(std::move(r));
        swap(taken);
        return *this;
    }
    ~checked_range() {
        handles::leave(first_.key_);
        handles::leave(last_.key_);
    }

    iterator begin() const noexcept { return first_; }
    iterator end() const noexcept { return last_; }
    // A range across blocks has no size: a diagnostic, and 0.
    std::size_t size() const noexcept {
        const std::ptrdiff_t n = last_ - first_;
        return n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    bool empty() const noexcept { return first_ == last_; }

private:
    template <class>
    friend class checked_range;
    friend struct detail::ranges_access;

    // The positions [first, last) of b, which is non-null: one handle for both
    // ends, with no pointer made on the way.
    checked_range(RCobj<std::remove_const_t<T>>* b, T* first, T* last) noexcept
        : checked_range(handles::acquire(b, 2), first, last) {}
    checked_range(typename handles::key k, T* first, T* last) noexcept : first_(k, first), last_(k, last) {}

    // An iterator at p's position: with other's handle when p's block is
    // other's, with a new handle for another block, with none without one.
    static iterator attach(const ptr<T>& p, const iterator* other) noexcept {
        T* const at = detail::access::position(p);
        auto* const b = detail::access::block(p);
        if (!b) return iterator(handles::noneKey(), at);
        if (other && !handles::isNone(other->key_) &&
            detail::word_read(handles::of(other->key_)->block) == b) {
            handles::share(other->key_);
            return iterator(other->key_, at);
        }
        return iterator(handles::acquire(b, 1), at);
    }
    // A range copied before its constructor ran (a global, from another
    // file's static initialiser) is all zeros: its copy gets none().
    void share() noexcept {
        share(first_);
        share(last_);
    }
    static void share(iterator& i) noexcept {
        if (!handles::isNone(i.key_)) {
            handles::share(i.key_);
        } else {
            i.key_ = handles::noneKey();
        }
    }
    void swap(checked_range& r) noexcept {
        std::swap(first_, r.first_);
        std::swap(last_, r.last_);
    }

    iterator first_, last_;
};

namespace detail {
template <class T>
struct same {
    using type = T;
};
// Makes a range of a count without the pointers to its ends.
struct ranges_access {
    template <class T>
    static checked_range<T> counted(const ptr<T>& first, std::uintptr_t n) noexcept {
        auto* const b = access::block(first);
        if (!b) return checked_range<T>(first, first + n);
        T* const at = access::position(first);
        const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(at) + n * sizeof(T);
        // NOLINTNEXTLINE(performance-no-int-to-ptr): positions are integers, so any of them is defined
        return checked_range<T>(b, at, reinterpret_cast<T*>(end));
    }
};
}  // namespace detail

// The positions from first up to last; last may be a ptr<T> where first is a
// read-only pointer.
template <class T>
checked_range<T> range(ptr<T> first, typename detail::same<ptr<T>>::type last) noexcept {
    return checked_range<T>(std::move(first), std::move(last));
}
// The n positions from first on (n of any integer type, at its exact value);
// none for a negative n, which would otherwise give a range that ends before it
// begins. A count that reaches beyond what an address can (past the end of the
// address space, or more than half of it away, where a distance no longer fits
// std::ptrdiff_t) ends at the farthest position that can: the range is then
// shorter than n but never empty, and its accesses report where they leave
// the block.
template <class T, class I, detail::if_integer<I> = 0>
checked_range<T> range(const ptr<T>& first, I n) {
    if (detail::isNegative(n)) return checked_range<T>(first, first);
    // In the width of an address, so that a 32-bit target needs no 64-bit division.
    constexpr std::uintptr_t size = sizeof(T);
    constexpr auto half = static_cast<std::uintptr_t>(std::numeric_limits<std::ptrdiff_t>::max()) / size;
    const auto at = reinterpret_cast<std::uintptr_t>(detail::access::position(first));
    const std::uintptr_t toTop = (std::numeric_limits<std::uintptr_t>::max() - at) / size;
    const std::uintptr_t farthest = toTop < half ? toTop : half;
    const std::uint64_t m = detail::magnitude(n);
    return detail::ranges_access::counted(first, m < farthest ? static_cast<std::uintptr_t>(m) : farthest);
}

}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

// The report wing last, in every file, or with CHECKEDPTR_COMPILED_ONCE in the
// one that defines CHECKEDPTR_DEFINE_ONCE.
#if !defined(CHECKEDPTR_COMPILED_ONCE) || defined(CHECKEDPTR_DEFINE_ONCE)
#include "checkedptr/wing/all.h"
#endif

#endif  // CHECKEDPTR_RANGE_H
