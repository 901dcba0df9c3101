// checkedptr: ptr<T>, a position in an RCobj<T> block that moves like a
// built-in pointer and checks every element access against its block.
#ifndef CHECKEDPTR_POINTER_H
#define CHECKEDPTR_POINTER_H

#include <cstddef>      // std::size_t, std::ptrdiff_t
#include <cstdint>      // std::uintptr_t, std::int64_t, std::uint64_t
#include <iostream>     // std::cout, std::endl
#include <iterator>     // std::data, std::size
#include <limits>       // std::numeric_limits
#include <new>          // std::nothrow, placement new
#include <type_traits>  // std::remove_const_t, std::enable_if_t, std::void_t
#include <typeinfo>     // typeid
#include <utility>      // std::move, std::forward

#include "checkedptr/detail/access.h"    // the library's own way into a pointer
#include "checkedptr/detail/checks.h"    // the checks of a position in a block, and their failures
#include "checkedptr/detail/config.h"    // CHECKEDPTR_COLD, CHECKEDPTR_LIKELY, CHECKEDPTR_GUESS_TYPE
#include "checkedptr/detail/dummy.h"     // what a failed access yields
#include "checkedptr/detail/integers.h"  // the wide forms of counts, indexes and moves
#include "checkedptr/detail/output.h"    // decimal numbers whatever the stream's flags
#include "checkedptr/detail/position.h"  // where a position plus an index lands
#include "checkedptr/detail/seam.h"      // violation_kind, report_failure
#include "checkedptr/detail/threads.h"   // count_up, count_read
#include "checkedptr/rcobj.h"            // RCobj<T>, the block

namespace checkedptr {

template <class T>
class sptr;

inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {
// make.h's functions reach a pointer's fields through this, as the others do
// through access (access.h).
struct making;
// What the by-value accessors yield: a const copy, or, for an element type that
// cannot be copied, a const reference. Copyability can only be asked of a
// complete type, and an element type that holds a ptr<T> of its own is still
// incomplete where ptr<T> is made: such types get the copy.
template <class T, class = void>
inline constexpr bool isComplete = false;
template <class T>
inline constexpr bool isComplete<T, std::void_t<decltype(sizeof(T))>> = true;
template <class T, bool = isComplete<T>>
struct byValue {
    using type = const T;
};
template <class T>
struct byValue<T, true> {
    using type = std::conditional_t<std::is_copy_constructible_v<T>, const T, const T&>;
};

}  // namespace detail
}  // namespace CHECKEDPTR_MODE_NAMESPACE

// ptr<T>: a position in an RCobj<T> block, or in none.
// - Moving never checks and never prints; positions before, past or without a
//   block are legal, because they are moved as integers, not as pointers.
// - Every element access checks the block; a failure prints a diagnostic and
//   yields the accessor's dummy element, which is shared by all ptr<T>.
// - Copies share the block; the pointer that lets go last destroys it.
// - Only sptr<T> selection through a bad position ends the process.
// - Comparison orders positions by address and never prints; a distance is
//   defined within one block only. Wide integers are used at their exact value.
// - ptr<const T> is to ptr<T> what const T* is to T*: the same blocks, read-only
//   access; a ptr<T> converts to it, never back.
template <class T>
class ptr {
public:
    using element_type = T;
    using block_type = RCobj<std::remove_const_t<T>>;

protected:
    block_type* top;  // attached block, or null
    T* rptr;          // current position; may lie outside the block

    template <class U>
    friend class ptr;
    friend class sptr<T>;  // selects through slot()
    friend struct checkedptr::detail::access;
    friend struct checkedptr::detail::making;

    // U is T without the const: a ptr<U> converts to this read-only pointer.
    template <class U>
    using if_adds_const = std::enable_if_t<std::is_same_v<const U, T> && !std::is_same_v<U, T>, int>;
    // U is T with or without const, but not T: positions in the same blocks.
    template <class U>
    using if_other_view = std::enable_if_t<
        std::is_same_v<std::remove_const_t<U>, std::remove_const_t<T>> && !std::is_same_v<U, T>, int>;
    // A count and something that converts to an element.
    template <class I, class V>
    using if_fill = std::enable_if_t<checkedptr::detail::isInteger<I> && std::is_convertible_v<V, T>, int>;
    // A container whose elements lie in one array of T: std::vector, std::array,
    // std::string, a built-in array.
    template <class R>
    using if_contiguous = std::enable_if_t<
        std::is_same_v<std::remove_cv_t<std::remove_pointer_t<decltype(std::data(std::declval<const R&>()))>>,
                       std::remove_const_t<T>> &&
            std::is_integral_v<decltype(std::size(std::declval<const R&>()))>,
        int>;

public:
    // ---- Pinned by the driver's report (tests/golden): the counters, the
    // constructors, destructor and assignment of a copy, the two virtual
    // accessors, and int arithmetic, in the forms the report uses ----
    static int allocBytes;  // no operation changes it; the trace line shows it
    static int traceAlloc;  // nonzero: a trace line at every destruction

    // What the by-value accessors yield: const T, or const T& for an element type
    // that cannot be copied.
    using value_result = typename checkedptr::detail::byValue<T>::type;

    // A new block of one element. While the library builds the elements of a
    // block of T, it starts unattached instead: an element type that holds a
    // ptr<T> would otherwise build blocks without end. So does each element of a
    // fill constructor of pointers to T, which the constructor then assigns.
    ptr() : ptr(block_type::building() ? 0 : 1) {}

    // A new block of n elements at its first element; none when n <= 0.
    explicit ptr(int n) { allocate(n); }

    // A new block of n elements copied from values. If a copy throws, the block
    // goes again and the exception passes on. Not for element types that cannot
    // be copied. Null values with a count of 0 or less make an unattached
    // pointer; with a positive count they are a violation (there is nothing to
    // copy), and the block is n elements made as ptr(n) makes them.
    ptr(const T* values, int n);

    // The copy, the assignment and the accessors are inlined wherever they are
    // called directly: out of line, each call costs more than its fast part.
    // What they call for a failure or a block's end stays cold and out of line.
    // Not the destructor: forced inline, it makes g++ split the count's update
    // in *p++ = v loops into a load, an add and a store across the back edge.
    CHECKEDPTR_INLINE ptr(const ptr& p) noexcept : top(p.top), rptr(p.rptr) {
        if (top) checkedptr::detail::count_up(top->refCnt);
    }

    virtual ~ptr() {
        if (top) top->release();
        if (traceAlloc) traceDestroyed();
    }

    ptr& operator=(const ptr& p) noexcept {  // NOLINT(bugprone-unhandled-self-assignment): see assign()
        assign(p);
        return *this;
    }

    // Element access: in range, the element at the position plus i; otherwise a
    // diagnostic and the accessor's dummy.
    CHECKEDPTR_INLINE virtual T& operator[](int i) {
        using dummy = checkedptr::detail::dummy<T, checkedptr::detail::writable_dummy>;
        dummy::make();
        if (block_type* const b = top; b && CHECKEDPTR_LIKELY(slot(b, i))) return *element(b, i);
        checkedptr::detail::checks::diagnose<T>(top, rptr, i);
        return dummy::get();
    }

    // Returns a const copy, so that a write meant for the element does not
    // silently land in a temporary; for an element type that cannot be copied, a
    // const reference.
    CHECKEDPTR_INLINE virtual value_result operator[](int i) const {  // NOLINT(readability-const-return-type)
        using dummy = checkedptr::detail::dummy<T, checkedptr::detail::value_dummy>;
        dummy::make();
        if (const block_type* const b = top; b && CHECKEDPTR_LIKELY(slot(b, i))) return *element(b, i);
        checkedptr::detail::checks::diagnose<T>(top, rptr, i);
        return dummy::get();
    }

    // Exactly a ptr<T>: its own accessor, called directly so that it inlines.
    // Any other dynamic type takes the virtual call.
    T& operator*() {
#if CHECKEDPTR_GUESS_TYPE
        if (&typeid(*this) == &typeid(ptr)) return ptr::operator[](0);
#endif
        return (*this)[0];
    }
    value_result operator*() const {  // NOLINT(readability-const-return-type)
#if CHECKEDPTR_GUESS_TYPE
        if (&typeid(*this) == &typeid(ptr)) return ptr::operator[](0);
#endif
        return (*this)[0];
    }

    int operator!() const noexcept { return rptr == nullptr; }

    void rewind() noexcept {
        if (top) rptr = top->array;
    }

    // Resizes the attached block, keeping this pointer's element index; attaches a
    // new block when there is none. Yields the block's result (see RCobj), or 1
    // when there was no block, whatever n. This pointer may live in an element of
    // the block: its copy in the new storage then holds the new position. If an
    // element copy throws, nothing changes.
    int reSize(int n);

    // Arithmetic moves the position only; an access reports where it landed.
    ptr& operator+=(int n) noexcept {
        rptr = moved(rptr, stride(n));
        return *this;
    }
    ptr& operator-=(int n) noexcept {
        rptr = moved(rptr, std::uintptr_t{0} - stride(n));
        return *this;
    }
    ptr& operator++() noexcept { return *this += 1; }
    ptr& operator--() noexcept { return *this -= 1; }

    // The by-value forms build their result from an intermediate copy, so a
    // pointer trace shows one extra destruction per call; the result takes the
    // copy's reference over, so the count moves once.
    ptr operator++(int) {
        ++*this;
        return shifted(std::uintptr_t{0} - stride(1));
    }
    ptr operator--(int) {
        --*this;
        return shifted(stride(1));
    }
    ptr operator+(int n) const { return shifted(stride(n)); }
    ptr operator-(int n) const { return shifted(std::uintptr_t{0} - stride(n)); }

    // Writes the state of the pointer and its block under a label.
    void report(const char* label) const;

    // ---- Additions: filling, containers, moves, n + p ----
    // A new block of n copies of value (n of any integer type): n elements made as
    // ptr(n) makes them, then assigned. Elements that are pointers of the library
    // start unattached instead, so that ptr<sptr<node>>(8, nullptr) makes no node.
    template <class I, class V, if_fill<I, V> = 0>
    ptr(I n, V&& value) : top(nullptr), rptr(nullptr) {
        fill(block_type::countOf(n, block_type::newFailure), std::forward<V>(value));
    }

    // A new block holding a copy of each element of a contiguous container.
    template <class R, if_contiguous<R> = 0>
    explicit ptr(const R& values) : ptr(std::data(values), std::size(values)) {}

    // Takes over p's reference, so that containers of pointers grow without
    // reference-count traffic; p is left unattached.
    ptr(ptr&& p) noexcept : top(p.top), rptr(p.rptr) {
        p.top = nullptr;
        p.rptr = nullptr;
    }
    ptr& operator=(ptr&& p) noexcept {
        if (this != &p) assign(p);
        return *this;
    }
    friend ptr operator+(int n, const ptr& p) { return p + n; }

    // ---- Wide integers: counts, indexes and moves beyond int, at their exact
    // value ----
    template <class I, checkedptr::detail::if_wide<I> = 0>
    explicit ptr(I n) : ptr(block_type::countOf(n, block_type::newFailure)) {}
    template <class I, checkedptr::detail::if_wide<I> = 0>
    ptr(const T* values, I n) : ptr(values, block_type::countOf(n, block_type::newFailure)) {}
    // An index beyond int lands where its exact value says, never where a
    // narrowed one would.
    template <class I, checkedptr::detail::if_wide<I> = 0>
    T& operator[](I i) {
        if (CHECKEDPTR_LIKELY(checkedptr::detail::fitsInt(i))) return (*this)[static_cast<int>(i)];
        return farElement(checkedptr::detail::isNegative(i), checkedptr::detail::magnitude(i));
    }
    template <class I, checkedptr::detail::if_wide<I> = 0>
    value_result operator[](I i) const {  // NOLINT(readability-const-return-type)
        if (CHECKEDPTR_LIKELY(checkedptr::detail::fitsInt(i))) return (*this)[static_cast<int>(i)];
        return farValue(checkedptr::detail::isNegative(i), checkedptr::detail::magnitude(i));
    }
    template <class I, checkedptr::detail::if_wide<I> = 0>
    int reSize(I n) {
        return reSize(block_type::countOf(n, top ? block_type::resizeFailure : block_type::newFailure));
    }
    // A position is an address, so a move wraps at the width of one.
    template <class I, checkedptr::detail::if_wide<I> = 0>
    ptr& operator+=(I n) noexcept {
        rptr = moved(rptr, stride(n));
        return *this;
    }
    template <class I, checkedptr::detail::if_wide<I> = 0>
    ptr& operator-=(I n) noexcept {
        rptr = moved(rptr, std::uintptr_t{0} - stride(n));
        return *this;
    }
    template <class I, checkedptr::detail::if_wide<I> = 0>
    ptr operator+(I n) const {
        return shifted(stride(n));
    }
    template <class I, checkedptr::detail::if_wide<I> = 0>
    ptr operator-(I n) const {
        return shifted(std::uintptr_t{0} - stride(n));
    }
    template <class I, checkedptr::detail::if_wide<I> = 0>
    friend ptr operator+(I n, const ptr& p) {
        return p + n;
    }

    // ---- Floating point: refused ----
    // Floating-point counts, indexes and moves are refused, as built-in pointers
    // refuse them: truncated to int, they would silently mean another number.
    template <class F, checkedptr::detail::if_floating<F> = 0>
    explicit ptr(F n) = delete;
    template <class F, checkedptr::detail::if_floating<F> = 0>
    ptr(const T* values, F n) = delete;
    template <class F, checkedptr::detail::if_floating<F> = 0>
    void operator[](F i) = delete;
    template <class F, checkedptr::detail::if_floating<F> = 0>
    void operator[](F i) const = delete;
    template <class F, checkedptr::detail::if_floating<F> = 0>
    int reSize(F n) = delete;
    template <class F, checkedptr::detail::if_floating<F> = 0>
    ptr& operator+=(F n) = delete;
    template <class F, checkedptr::detail::if_floating<F> = 0>
    ptr& operator-=(F n) = delete;
    template <class F, checkedptr::detail::if_floating<F> = 0>
    ptr operator+(F n) const = delete;
    template <class F, checkedptr::detail::if_floating<F> = 0>
    ptr operator-(F n) const = delete;
    // A friend template takes no default template argument, so the test is in the result.
    template <class F>
    friend std::enable_if_t<std::is_floating_point_v<F>, ptr> operator+(F n, const ptr& p) = delete;

    // ---- Null and read-only views ----
    // Unattached, like a count of 0.
    ptr(std::nullptr_t) noexcept : top(nullptr), rptr(nullptr) {}
    ptr& operator=(std::nullptr_t) noexcept {
        const unattached none;
        assign(none);
        return *this;
    }
    explicit operator bool() const noexcept { return rptr != nullptr; }
    friend bool operator==(const ptr& p, std::nullptr_t) noexcept { return !p; }
    friend bool operator==(std::nullptr_t, const ptr& p) noexcept { return !p; }
    friend bool operator!=(const ptr& p, std::nullptr_t) noexcept { return !!p; }
    friend bool operator!=(std::nullptr_t, const ptr& p) noexcept { return !!p; }

    // A read-only pointer from a ptr<U> (U is T without const): the same block
    // and position.
    template <class U, if_adds_const<U> = 0>
    ptr(const ptr<U>& p) noexcept : top(p.top), rptr(p.rptr) {
        if (top) checkedptr::detail::count_up(top->refCnt);
    }
    template <class U, if_adds_const<U> = 0>
    ptr(ptr<U>&& p) noexcept : top(p.top), rptr(p.rptr) {
        p.top = nullptr;
        p.rptr = nullptr;
    }
    template <class U, if_adds_const<U> = 0>
    ptr& operator=(const ptr<U>& p) noexcept {
        assign(p);
        return *this;
    }
    template <class U, if_adds_const<U> = 0>
    ptr& operator=(ptr<U>&& p) noexcept {
        assign(p);
        return *this;
    }

    // ---- Comparison ----
    // Positions compare by address, a total order like std::less on built-in
    // pointers, so that a pointer can be a map key.
    friend bool operator==(const ptr& a, const ptr& b) noexcept { return address(a.rptr) == address(b.rptr); }
    friend bool operator!=(const ptr& a, const ptr& b) noexcept { return !(a == b); }
    friend bool operator<(const ptr& a, const ptr& b) noexcept { return address(a.rptr) < address(b.rptr); }
    friend bool operator>(const ptr& a, const ptr& b) noexcept { return b < a; }
    friend bool operator<=(const ptr& a, const ptr& b) noexcept { return !(b < a); }
    friend bool operator>=(const ptr& a, const ptr& b) noexcept { return !(a < b); }
    // ptr<const T> against ptr<T>, as const T* against T*.
    template <class U, if_other_view<U> = 0>
    friend bool operator==(const ptr& a, const ptr<U>& b) noexcept {
        return address(a.rptr) == positionOf(b);
    }
    template <class U, if_other_view<U> = 0>
    friend bool operator!=(const ptr& a, const ptr<U>& b) noexcept {
        return address(a.rptr) != positionOf(b);
    }
    template <class U, if_other_view<U> = 0>
    friend bool operator<(const ptr& a, const ptr<U>& b) noexcept {
        return address(a.rptr) < positionOf(b);
    }
    template <class U, if_other_view<U> = 0>
    friend bool operator>(const ptr& a, const ptr<U>& b) noexcept {
        return address(a.rptr) > positionOf(b);
    }
    template <class U, if_other_view<U> = 0>
    friend bool operator<=(const ptr& a, const ptr<U>& b) noexcept {
        return address(a.rptr) <= positionOf(b);
    }
    template <class U, if_other_view<U> = 0>
    friend bool operator>=(const ptr& a, const ptr<U>& b) noexcept {
        return address(a.rptr) >= positionOf(b);
    }

    // ---- Distance ----
    // The elements from q's position to this one. Only positions in one block
    // have a distance, and so do two unattached pointers at one position (an
    // empty range, as a count of 0 gives); otherwise a diagnostic, and 0.
    std::ptrdiff_t operator-(const ptr& q) const noexcept {
        if (CHECKEDPTR_LIKELY(top == q.top && (top || rptr == q.rptr)))
            return elements(address(rptr) - address(q.rptr));
        return checkedptr::detail::checks::distanceFailed<T>(top, rptr);
    }
    template <class U, if_other_view<U> = 0>
    std::ptrdiff_t operator-(const ptr<U>& q) const noexcept {
        if (CHECKEDPTR_LIKELY(top == q.top && (top || address(rptr) == positionOf(q))))
            return elements(address(rptr) - positionOf(q));
        return checkedptr::detail::checks::distanceFailed<T>(top, rptr);
    }

private:
    // The one order of every assignment: this pointer takes the source's block
    // and position, then the new reference (from a const source, a copy, one
    // more count; otherwise a move, which leaves the source unattached), and
    // only then drops the old one. The source may live inside the block that
    // this pointer releases, and so may this pointer itself: nothing is touched
    // after the release, and a self-copy needs no test, the count going up
    // before it goes down.
    template <class Source>
    CHECKEDPTR_INLINE void assign(Source& source) noexcept {
        block_type* const old = top;
        top = source.top;
        rptr = source.rptr;
        if constexpr (std::is_const_v<Source>) {
            if (top) checkedptr::detail::count_up(top->refCnt);
        } else {
            source.top = nullptr;
            source.rptr = nullptr;
        }
        if (old) old->release();
    }
    // The source of an assignment from nullptr.
    struct unattached {
        block_type* top = nullptr;
        T* rptr = nullptr;
    };

    void allocate(int n);
    // Assigns value(i) to element i of the new block of n elements; if an
    // assignment throws, the block goes again and the exception passes on.
    template <class Value>
    void assignEach(int n, Value value);

    template <class V>
    void fill(int n, V&& value) {
        if constexpr (std::is_same_v<std::remove_cv_t<std::remove_reference_t<V>>, std::remove_const_t<T>>) {
            fillWith(n, value);
        } else {
            const std::remove_const_t<T> converted(std::forward<V>(value));
            fillWith(n, converted);
        }
    }
    void fillWith(int n, const std::remove_const_t<T>& value);

    // While one lives, a default-constructed pointer to T starts unattached; for
    // the fill constructor of pointers to T, which is no friend of this block type.
    using unattached_scope = typename block_type::building_scope;

    // A copy of this pointer moved by bytes, made as the by-value forms are
    // specified: through an intermediate copy whose reference the result takes
    // over, so that its destruction shows only as a trace line.
    //
    // Where operator* guesses the dynamic type, the result is built at once and
    // the intermediate's line written before it exists: no call then lies
    // between the result's construction and an access through it, so that the
    // compiler keeps the result in registers and the guess folds away. g++, which
    // needs no guess, keeps its count's update in one instruction with the
    // intermediate, and slows loops of *p++ = v by a quarter without it.
    ptr shifted(std::uintptr_t bytes) const {
#if CHECKEDPTR_GUESS_TYPE
        if (traceAlloc) traceDestroyed();
        return ptr(shifting{}, *this, bytes);
#else
        ptr moving(*this);
        moving.rptr = moved(moving.rptr, bytes);
        return ptr(std::move(moving));
#endif
    }
#if CHECKEDPTR_GUESS_TYPE
    struct shifting {};
    ptr(shifting, const ptr& p, std::uintptr_t bytes) noexcept : top(p.top), rptr(moved(p.rptr, bytes)) {
        if (top) checkedptr::detail::count_up(top->refCnt);
    }
#endif

    CHECKEDPTR_COLD T& farElement(bool back, std::uint64_t magnitude);
    CHECKEDPTR_COLD value_result
    farValue(bool back,
             std::uint64_t magnitude) const;  // NOLINT(readability-const-return-type)

    // Whether the position plus i is on an element of b, this pointer's block
    // (checks.h), and that element.
    bool slot(const block_type* b, int i) const noexcept {
        return checkedptr::detail::checks::slotAt(b, rptr, i, static_cast<unsigned>(b->_max));
    }
    T* element(const block_type* b, int i) const noexcept {
        return checkedptr::detail::checks::elementAt(b, rptr, i);
    }
    std::ptrdiff_t elementIndex() const noexcept {
        return checkedptr::detail::checks::elementIndex(top, rptr);
    }
    static std::ptrdiff_t elements(std::uintptr_t bytes) noexcept {
        return checkedptr::detail::checks::positions_of<T>::elements(bytes);
    }

    static std::uintptr_t address(const T* p) noexcept { return reinterpret_cast<std::uintptr_t>(p); }
    template <class U>
    static std::uintptr_t positionOf(const ptr<U>& q) noexcept {
        return address(q.rptr);
    }
    // n elements in bytes, modulo the address width.
    template <class I>
    static std::uintptr_t stride(I n) noexcept {
        return checkedptr::detail::checks::positions_of<T>::stride(n);
    }
    // Address arithmetic wraps like the integers it is done in.
    static T* moved(T* p, std::uintptr_t bytes) noexcept {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): positions are integers, so any of them is defined
        return reinterpret_cast<T*>(address(p) + bytes);
    }

    CHECKEDPTR_COLD static void traceDestroyed() noexcept;
};

template <class T>
void ptr<T>::allocate(int n) {
    top = nullptr;
    rptr = nullptr;
    if (n <= 0) return;
    // A block of one in one allocation; failing that, the two apart.
    block_type* block = n == 1 ? block_type::makeSlottedOne() : nullptr;
    if (!block) block = ::new (std::nothrow) block_type(n);
    if (!block || block_type::recording()) block = block_type::madeOrFailed(block);
    block_type::charge(static_cast<std::int64_t>(sizeof(block_type)));
    top = block;
    rptr = block->array;
    ++block->refCnt;
}

template <class T>
ptr<T>::ptr(const T* values, int n) {
    static_assert(std::is_copy_assignable_v<std::remove_const_t<T>>,
                  "ptr(values, n) copies the values; this element type cannot be copied");
    allocate(n);
    if (!values) {
        if (n > 0) checkedptr::detail::checks::diagnose<T>(nullptr, nullptr, 0);
        return;
    }
    assignEach(n, [values](int i) -> const T& { return values[i]; });
}

inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {
// What an element type that is a pointer of the library points to; void for any
// other element type.
template <class E>
struct pointee {
    using type = void;
};
template <class U>
struct pointee<ptr<U>> {
    using type = U;
};
template <class U>
struct pointee<sptr<U>> {
    using type = U;
};
}  // namespace detail
}  // namespace CHECKEDPTR_MODE_NAMESPACE

template <class T>
void ptr<T>::fillWith(int n, const std::remove_const_t<T>& value) {
    // Pointer elements build nothing else while they start unattached; an element
    // of any other type, and what its constructor makes, is built as anywhere else.
    using pointee = typename checkedptr::detail::pointee<std::remove_const_t<T>>::type;
    if constexpr (std::is_void_v<pointee>) {
        allocate(n);
    } else {
        const typename ptr<pointee>::unattached_scope scope;
        allocate(n);
    }
    assignEach(n, [&value](int) -> const std::remove_const_t<T>& { return value; });
}

template <class T>
template <class Value>
void ptr<T>::assignEach(int n, Value value) {
    struct Undo {
        block_type* block;
        ~Undo() {
            if (block) block->release();
        }
    } undo{top};
    for (int i = 0; i < n; ++i) top->array[i] = value(i);
    undo.block = nullptr;
}

template <class T>
int ptr<T>::reSize(int n) {
    if (!top) {
        allocate(n);
        return 1;
    }
    // This pointer may live in the storage that the resize destroys, and may even
    // hold the block's last reference. So the block is held for the duration, and
    // the new position is written before any old element goes: into this pointer
    // before the copy, so that a copy of it carries the position along, and never
    // after.
    const std::ptrdiff_t k = elementIndex();
    if (n == top->_max) {
        rptr = moved(top->array, stride(k));
        return 1;
    }
    struct Hold {
        block_type* block;
        T* position;
        ptr* self;
        ~Hold() {
            if (self) self->rptr = position;  // a copy threw: still the old storage
            block->release();
        }
    } hold{top, rptr, this};
    checkedptr::detail::count_up(top->refCnt);
    const int result = top->resize(
        n, [this, k](T* fresh) noexcept { rptr = moved(fresh, stride(k)); }, CHECKEDPTR_RETURN_ADDRESS());
    hold.self = nullptr;
    return result;
}

template <class T>
void ptr<T>::report(const char* label) const {
    using checkedptr::detail::address;
    using checkedptr::detail::decimal;
    const checkedptr::detail::plain_output plain(std::cout);
    std::ostream& out = plain.out();
    out << "-------------------------------------------\n"
        << " state of smart pointer " << (label ? label : "") << ":\n"
        << "           top = " << address(top) << "\n"
        << "          rptr = " << address(rptr) << "\n";
    if (top) {
        out << "   array index = " << decimal(elementIndex()) << "\n"
            << " RCobj::refCnt = " << decimal(checkedptr::detail::count_read(top->refCnt)) << "\n"
            << "   RCobj::_max = " << decimal(top->_max) << "\n";
    } else {
        out << " no attached ref counting object\n";
    }
    out << "-------------------------------------------\n" << std::endl;
    std::cout.fill(' ');
}

// A far index is never narrowed to reach the int accessor: on an element it
// yields that element, off the block it is reported as asked and yields the int
// accessor's dummy, without calling operator[](int). So an overriding accessor
// sees no far index, hit or miss, as the wide operator[] is not virtual.
template <class T>
CHECKEDPTR_MODE_TAG T& ptr<T>::farElement(bool back, std::uint64_t magnitude) {
    if (top) {
        if (T* const e = checkedptr::detail::checks::farElementAt(top, rptr, back, magnitude)) return *e;
    }
    checkedptr::detail::checks::farMissed<T>(top, rptr, back, magnitude);
    return checkedptr::detail::dummy<T, checkedptr::detail::writable_dummy>::get();
}

template <class T>
// NOLINTNEXTLINE(readability-const-return-type)
CHECKEDPTR_MODE_TAG typename ptr<T>::value_result ptr<T>::farValue(bool back, std::uint64_t magnitude) const {
    if (top) {
        if (const T* const e = checkedptr::detail::checks::farElementAt(top, rptr, back, magnitude))
            return *e;
    }
    checkedptr::detail::checks::farMissed<T>(top, rptr, back, magnitude);
    return checkedptr::detail::dummy<T, checkedptr::detail::value_dummy>::get();
}

template <class T>
CHECKEDPTR_MODE_TAG void ptr<T>::traceDestroyed() noexcept {
    const checkedptr::detail::plain_output plain(std::cout);
    plain.out() << "  " << checkedptr::detail::decimal(allocBytes) << " remaining ptr bytes allocated\n";
}

template <class T>
int ptr<T>::allocBytes = 0;
template <class T>
int ptr<T>::traceAlloc = 0;

}  // namespace checkedptr

// The report wing last, in every file, or with CHECKEDPTR_COMPILED_ONCE in the
// one that defines CHECKEDPTR_DEFINE_ONCE.
#if !defined(CHECKEDPTR_COMPILED_ONCE) || defined(CHECKEDPTR_DEFINE_ONCE)
#include "checkedptr/wing/all.h"
#endif

#endif  // CHECKEDPTR_POINTER_H
