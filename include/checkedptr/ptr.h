// checkedptr: checked, reference-counted smart pointers.
//
// ptr<T> designates an element of a shared, reference-counted block RCobj<T>.
// It moves like a built-in pointer; every element access is checked against the
// block, and a bad access prints a one-line diagnostic and yields a per-type dummy
// element instead of touching memory. sptr<T> adds member selection.
//
// Everything the library prints goes to std::cout. Every failed check passes
// through checkedptr::violated() (violation.h), which a handler and the
// CHECKEDPTR_ON_VIOLATION setting can act on.
#ifndef CHECKEDPTR_PTR_H
#define CHECKEDPTR_PTR_H

#include <atomic>       // std::atomic: whether a dummy is gone, the kept dummies
#include <climits>      // INT_MAX, INT_MIN
#include <cstddef>      // std::size_t, std::ptrdiff_t
#include <cstdint>      // std::uintptr_t, std::intptr_t, std::int64_t, std::uint64_t
#include <iostream>     // std::cout, std::endl
#include <iterator>     // std::data, std::size
#include <limits>       // std::numeric_limits
#include <new>          // std::nothrow, placement new
#include <type_traits>  // std::remove_const_t, std::enable_if_t, std::is_trivially_destructible_v, std::void_t
#include <typeinfo>     // typeid
#include <utility>      // std::move, std::forward

#include "checkedptr/integers.h"   // the wide forms of counts, indexes and moves
#include "checkedptr/iterator.h"   // std::iterator_traits for ptr<T> and sptr<T>
#include "checkedptr/output.h"     // decimal numbers whatever the stream's flags
#include "checkedptr/threads.h"    // the CHECKEDPTR_THREADS mode: counters, per-thread state
#include "checkedptr/violation.h"  // checkedptr::violated, fatal_end

#if defined(__GNUC__) || defined(__clang__)
#define CHECKEDPTR_COLD __attribute__((cold, noinline))
#define CHECKEDPTR_LIKELY(x) __builtin_expect(!!(x), 1)
#define CHECKEDPTR_INLINE __attribute__((always_inline)) inline
#else
#define CHECKEDPTR_COLD
#define CHECKEDPTR_LIKELY(x) (x)
#define CHECKEDPTR_INLINE inline
#endif
// In a fail-fast build a failed check never comes back, so that the accessor's
// fast path need not reload the pointer and its block after it.
#if defined(CHECKEDPTR_FAIL_FAST)
#define CHECKEDPTR_FAILURE_ENDS [[noreturn]]
#else
#define CHECKEDPTR_FAILURE_ENDS
#endif
// g++ guesses the dynamic type behind a virtual call and inlines for it; clang
// does not, so operator* makes that guess for it (type information required).
#if defined(__clang__) && defined(__GXX_RTTI)
#define CHECKEDPTR_GUESS_TYPE 1
#else
#define CHECKEDPTR_GUESS_TYPE 0
#endif

template <class T>
class ptr;

namespace checkedptr::detail {
// The library's own functions beyond the three templates reach a pointer's
// fields through this.
struct access;
// Nonzero while a fill constructor builds its elements; see ptr().
inline int& filling() noexcept {
    static thread_local int depth = 0;
    return depth;
}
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

struct writable_dummy {};  // the by-reference accessor's
struct value_dummy {};     // the by-value accessor's

// The dummy element that one accessor (Which) of ptr<T> hands out on a failed
// access. make() creates it, at the accessor's first call; get() yields it. What
// get() yields is a live object at any time: for an element type with a
// destructor the dummy is destroyed at exit, and a failed access after that
// (from the destructor of an older static) gets a second one, never destroyed.
// With CHECKEDPTR_THREADS each thread writes to a dummy of its own, and a thread
// that needs a second one keeps it, reachable, for the rest of the process.
template <class T, class Which>
class dummy {
    static constexpr bool perThread = threads && std::is_same_v<Which, writable_dummy>;
    static constexpr bool lasting = std::is_trivially_destructible_v<T>;
    using element = std::conditional_t<std::is_same_v<Which, value_dummy>, const T, T>;

public:
    // Inlined, so that an access tests the guard of a made dummy in place.
    CHECKEDPTR_INLINE static void make() { (void)instance(); }

    static element& get() {
        if constexpr (lasting) {
            return instance();
        } else {
            auto& h = instance();
            if (!gone().load(std::memory_order_relaxed)) return h.value;
            return second();
        }
    }

private:
    struct holder {
        element value{};
        holder() = default;
        ~holder() { gone().store(true, std::memory_order_relaxed); }
        holder(const holder&) = delete;
        holder& operator=(const holder&) = delete;
    };

    // A trivially destructible dummy is never destroyed, so it needs no holder.
    CHECKEDPTR_INLINE static auto& instance() {
        if constexpr (lasting && perThread) {
            static thread_local element d{};
            return d;
        } else if constexpr (lasting) {
            static element d{};
            return d;
        } else if constexpr (perThread) {
            static thread_local holder h;
            return h;
        } else {
            static holder h;
            return h;
        }
    }

    static std::atomic<bool>& gone() noexcept {
        if constexpr (perThread) {
            static thread_local std::atomic<bool> g{false};
            return g;
        } else {
            static std::atomic<bool> g{false};
            return g;
        }
    }

    // A thread's second dummy outlives the thread's own storage, and whatever
    // the thread wrote into it must stay reachable, not leak: it is allocated,
    // and linked into a list that is never freed.
    struct kept {
        element value{};
        kept* next = nullptr;
    };
    static kept* keep(kept* k) noexcept {
        static std::atomic<kept*> all{nullptr};
        k->next = all.load(std::memory_order_relaxed);
        while (!all.compare_exchange_weak(k->next, k, std::memory_order_release, std::memory_order_relaxed)) {
        }
        return k;
    }

    static element& second() {
        if constexpr (perThread) {
            static thread_local element* const d = &keep(new kept)->value;
            return *d;
        } else {
            alignas(T) static unsigned char bytes[sizeof(T)];
            static element* const d = ::new (static_cast<void*>(bytes)) T{};
            return *d;
        }
    }
};

// Blocks whose elements hold further blocks (lists, trees) are destroyed from
// within one another's destruction. Up to `deepest` blocks deep that recursion
// is kept, so that shallow structures go in the order they always did; below
// that, a dying block's element storage is queued instead, in the block
// object's own memory, and destroyed by the outermost destruction. The stack
// then holds at most `deepest` blocks' frames whatever the structure's length.
struct teardown {
    static constexpr int deepest = 64;
    struct pending {
        pending* next;
        void* storage;
        void (*destroy)(void*) noexcept;
    };
    int depth = 0;  // block destructions in progress on this thread
    pending* queue = nullptr;

    void drain() noexcept {
        ++depth;  // what these elements release recurses as deep again
        while (pending* const p = queue) {
            queue = p->next;
            void* const storage = p->storage;
            void (*const destroy)(void*) noexcept = p->destroy;
            ::operator delete(static_cast<void*>(p));
            destroy(storage);
        }
        --depth;
    }
};
inline CHECKEDPTR_THREAD_LOCAL teardown teardowns;

}  // namespace checkedptr::detail

// RCobj<T>: the block behind ptr<T>, one heap array of _max elements shared by the
// refCnt pointers attached to it.
// - array is null exactly when _max is 0.
// - Blocks are made with new by ptr<T> and delete themselves when release() drops
//   the last reference; destroying one that still has pointers is fatal.
// - Not copyable: a copy would own the same array twice.
template <class T>
class RCobj {
public:
    int _max = 0;        // element count; 0 when there is no storage
    T* array = nullptr;  // first element, or null
    int refCnt = 0;      // attached ptr<T> objects

    static int allocBytes;  // bytes held by the blocks of this element type
    static int traceAlloc;  // nonzero: report allocBytes as blocks go away

    explicit RCobj(int n);
    template <class I, checkedptr::if_wide<I> = 0>
    explicit RCobj(I n) : RCobj(countOf(n, newFailure)) {}
    // A floating-point count would be truncated without a word.
    template <class F, checkedptr::if_floating<F> = 0>
    explicit RCobj(F n) = delete;
    ~RCobj();
    RCobj(const RCobj&) = delete;
    RCobj& operator=(const RCobj&) = delete;

    // Drops one reference; the last one destroys and frees the block.
    void release() noexcept {
        if (checkedptr::detail::count_down(refCnt) == 0) destroySelf();
    }

    // Changes the element count to n, keeping the leading elements (moved, for
    // an element type that cannot be copied). Yields 1 when n is already the
    // element count, whatever it is (so reSize(0) on an empty block yields 1, and
    // reSize(-1) on one yields 0); otherwise 0 when the block is left without
    // storage, and 1 when it has some.
    int reSize(int n);
    template <class I, checkedptr::if_wide<I> = 0>
    int reSize(I n) {
        return reSize(countOf(n, resizeFailure));
    }
    template <class F, checkedptr::if_floating<F> = 0>
    int reSize(F n) = delete;

    // Prints msg on a line of its own and ends the process with status 1 (in
    // abort mode with std::abort(), so that a debugger shows where).
    [[noreturn]] CHECKEDPTR_COLD static void fatal(const char* msg);

private:
    friend class ptr<T>;
    friend class ptr<const T>;  // read-only pointers share the blocks of ptr<T>
    friend struct checkedptr::detail::access;

    // reSize(n), calling beforeCopy(fresh) once the new storage exists and before
    // any element is copied into it. On a throwing copy the block is left as it
    // was and the new storage is freed.
    template <class BeforeCopy>
    int resize(int n, BeforeCopy beforeCopy);

    static constexpr const char newFailure[] = "memory alloc failure in RCobj()";
    static constexpr const char resizeFailure[] = "memory allocation failure in RCobj<T>::reSize()";

    static T* newArray(int n);
    // Nonzero while newArray builds elements of this type; see ptr().
    static int& building() noexcept {
        static thread_local int depth = 0;
        return depth;
    }
    // n as an int count: every negative count means none, and one beyond int is
    // more than a block can hold, so its allocation fails with tooMany.
    template <class I>
    static int countOf(I n, const char* tooMany) {
        if (checkedptr::fitsInt(n)) return static_cast<int>(n);
        if (checkedptr::isNegative(n)) return -1;
        fatal(tooMany);
    }
    // Counts in a wide type: a block's byte size need not fit in an int.
    static void charge(std::int64_t bytes) {
        if constexpr (checkedptr::detail::threads)
            checkedptr::detail::count_add(allocBytes, static_cast<int>(static_cast<std::uint32_t>(bytes)));
        else
            allocBytes = static_cast<int>(static_cast<std::int64_t>(allocBytes) + bytes);
    }
    static std::int64_t bytesOf(int n) {
        return static_cast<std::int64_t>(n) * static_cast<std::int64_t>(sizeof(T));
    }
    CHECKEDPTR_COLD void destroySelf() noexcept;
    // What the destructor does before the elements go: the counter, the trace
    // line, the fields. Yields the element storage, now the caller's.
    T* retire() noexcept;
    // The end of destroySelf() below the deepest recursion: the element storage
    // is queued, in this object's memory.
    void defer(checkedptr::detail::teardown& t) noexcept;
    static void destroyArray(void* storage) noexcept { ::delete[] static_cast<T*>(storage); }
    CHECKEDPTR_COLD static void traceCount(const char* lead) noexcept;
};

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
    friend struct checkedptr::detail::access;

    // U is T without the const: a ptr<U> converts to this read-only pointer.
    template <class U>
    using if_adds_const = std::enable_if_t<std::is_same_v<const U, T> && !std::is_same_v<U, T>, int>;
    // U is T with or without const, but not T: positions in the same blocks.
    template <class U>
    using if_other_view = std::enable_if_t<
        std::is_same_v<std::remove_const_t<U>, std::remove_const_t<T>> && !std::is_same_v<U, T>, int>;
    // A count and something that converts to an element.
    template <class I, class V>
    using if_fill = std::enable_if_t<std::is_integral_v<I> && std::is_convertible_v<V, T>, int>;
    // A container whose elements lie in one array of T: std::vector, std::array,
    // std::string, a built-in array.
    template <class R>
    using if_contiguous = std::enable_if_t<
        std::is_same_v<std::remove_cv_t<std::remove_pointer_t<decltype(std::data(std::declval<const R&>()))>>,
                       std::remove_const_t<T>> &&
            std::is_integral_v<decltype(std::size(std::declval<const R&>()))>,
        int>;

public:
    static int allocBytes;  // no operation changes it; the trace line shows it
    static int traceAlloc;  // nonzero: a trace line at every destruction

    // What the by-value accessors yield: const T, or const T& for an element type
    // that cannot be copied.
    using value_result = typename checkedptr::detail::byValue<T>::type;

    // A new block of one element. While the library builds the elements of a
    // block of T, it starts unattached instead: an element type that holds a
    // ptr<T> would otherwise build blocks without end.
    // So does every default-constructed pointer while a fill constructor builds
    // the elements that it then assigns.
    ptr() : ptr(block_type::building() || checkedptr::detail::filling() ? 0 : 1) {}

    // A new block of n elements at its first element; none when n <= 0.
    explicit ptr(int n) { allocate(n); }
    template <class I, checkedptr::if_wide<I> = 0>
    explicit ptr(I n) : ptr(block_type::countOf(n, block_type::newFailure)) {}
    // Floating-point counts, indexes and moves are refused, as built-in pointers
    // refuse them: truncated to int, they would silently mean another number.
    template <class F, checkedptr::if_floating<F> = 0>
    explicit ptr(F n) = delete;

    // Unattached, like a count of 0.
    ptr(std::nullptr_t) noexcept : top(nullptr), rptr(nullptr) {}

    // A new block of n elements copied from values. If a copy throws, the block
    // goes again and the exception passes on. Not for element types that cannot
    // be copied.
    ptr(const T* values, int n);
    template <class I, checkedptr::if_wide<I> = 0>
    ptr(const T* values, I n) : ptr(values, block_type::countOf(n, block_type::newFailure)) {}
    template <class F, checkedptr::if_floating<F> = 0>
    ptr(const T* values, F n) = delete;
    // There are no values to copy from null; ptr(n) is n value-initialised elements.
    template <class I>
    ptr(std::nullptr_t, I) = delete;

    // A new block of n copies of value (n of any integer type). The elements are
    // made with every default-constructed pointer in them unattached, so that
    // ptr<sptr<node>>(8, nullptr) makes no node at all, and then assigned.
    template <class I, class V, if_fill<I, V> = 0>
    ptr(I n, V&& value) : top(nullptr), rptr(nullptr) {
        fill(block_type::countOf(n, block_type::newFailure), std::forward<V>(value));
    }

    // A new block holding a copy of each element of a contiguous container.
    template <class R, if_contiguous<R> = 0>
    explicit ptr(const R& values) : ptr(std::data(values), std::size(values)) {}

    ptr(const ptr& p) noexcept : top(p.top), rptr(p.rptr) {
        if (top) checkedptr::detail::count_up(top->refCnt);
    }

    // Takes over p's reference, so that containers of pointers grow without
    // reference-count traffic; p is left unattached.
    ptr(ptr&& p) noexcept : top(p.top), rptr(p.rptr) {
        p.top = nullptr;
        p.rptr = nullptr;
    }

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

    virtual ~ptr() {
        if (top) top->release();
        if (traceAlloc) traceDestroyed();
    }

    ptr& operator=(const ptr& p) noexcept {  // NOLINT(bugprone-unhandled-self-assignment): ordered instead
        // Take the new reference before dropping the old one: p may live inside
        // the block that this pointer releases.
        block_type* const old = top;
        top = p.top;
        rptr = p.rptr;
        if (top) checkedptr::detail::count_up(top->refCnt);
        if (old) old->release();
        return *this;
    }

    ptr& operator=(ptr&& p) noexcept {
        if (this != &p) {
            // As above: p is emptied before the old block goes, which may take p with it.
            block_type* const old = top;
            top = p.top;
            rptr = p.rptr;
            p.top = nullptr;
            p.rptr = nullptr;
            if (old) old->release();
        }
        return *this;
    }

    template <class U, if_adds_const<U> = 0>
    ptr& operator=(const ptr<U>& p) noexcept {
        block_type* const old = top;  // as above: the new reference first
        top = p.top;
        rptr = p.rptr;
        if (top) checkedptr::detail::count_up(top->refCnt);
        if (old) old->release();
        return *this;
    }
    template <class U, if_adds_const<U> = 0>
    ptr& operator=(ptr<U>&& p) noexcept {
        block_type* const old = top;
        top = p.top;
        rptr = p.rptr;
        p.top = nullptr;
        p.rptr = nullptr;
        if (old) old->release();
        return *this;
    }

    ptr& operator=(std::nullptr_t) noexcept {
        // This pointer may live inside the block it releases: touch nothing after.
        block_type* const old = top;
        top = nullptr;
        rptr = nullptr;
        if (old) old->release();
        return *this;
    }

    // Element access: in range, the element at the position plus i; otherwise a
    // diagnostic and the accessor's dummy.
    virtual T& operator[](int i) {
        using dummy = checkedptr::detail::dummy<T, checkedptr::detail::writable_dummy>;
        dummy::make();
        if (block_type* const b = top; b && CHECKEDPTR_LIKELY(slot(b, i))) return *element(b, i);
        diagnose(top, rptr, i);
        return dummy::get();
    }

    // Returns a const copy, so that a write meant for the element does not
    // silently land in a temporary; for an element type that cannot be copied, a
    // const reference.
    virtual value_result operator[](int i) const {  // NOLINT(readability-const-return-type)
        using dummy = checkedptr::detail::dummy<T, checkedptr::detail::value_dummy>;
        dummy::make();
        if (const block_type* const b = top; b && CHECKEDPTR_LIKELY(slot(b, i))) return *element(b, i);
        diagnose(top, rptr, i);
        return dummy::get();
    }

    // An index beyond int lands where its exact value says, never where a
    // narrowed one would.
    template <class I, checkedptr::if_wide<I> = 0>
    T& operator[](I i) {
        if (CHECKEDPTR_LIKELY(checkedptr::fitsInt(i))) return (*this)[static_cast<int>(i)];
        return farElement(checkedptr::isNegative(i), checkedptr::magnitude(i));
    }
    template <class I, checkedptr::if_wide<I> = 0>
    value_result operator[](I i) const {  // NOLINT(readability-const-return-type)
        if (CHECKEDPTR_LIKELY(checkedptr::fitsInt(i))) return (*this)[static_cast<int>(i)];
        return farValue(checkedptr::isNegative(i), checkedptr::magnitude(i));
    }
    template <class F, checkedptr::if_floating<F> = 0>
    void operator[](F i) = delete;
    template <class F, checkedptr::if_floating<F> = 0>
    void operator[](F i) const = delete;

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
    explicit operator bool() const noexcept { return rptr != nullptr; }
    friend bool operator==(const ptr& p, std::nullptr_t) noexcept { return !p; }
    friend bool operator==(std::nullptr_t, const ptr& p) noexcept { return !p; }
    friend bool operator!=(const ptr& p, std::nullptr_t) noexcept { return !!p; }
    friend bool operator!=(std::nullptr_t, const ptr& p) noexcept { return !!p; }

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

    void rewind() noexcept {
        if (top) rptr = top->array;
    }

    // Resizes the attached block, keeping this pointer's element index; attaches a
    // new block when there is none. Yields the block's result (see RCobj), or 1
    // when there was no block, whatever n. This pointer may live in an element of
    // the block: its copy in the new storage then holds the new position. If an
    // element copy throws, nothing changes.
    int reSize(int n);
    template <class I, checkedptr::if_wide<I> = 0>
    int reSize(I n) {
        return reSize(block_type::countOf(n, top ? block_type::resizeFailure : block_type::newFailure));
    }
    template <class F, checkedptr::if_floating<F> = 0>
    int reSize(F n) = delete;

    // Arithmetic moves the position only; an access reports where it landed.
    ptr& operator+=(int n) noexcept {
        rptr = moved(rptr, stride(n));
        return *this;
    }
    ptr& operator-=(int n) noexcept {
        rptr = moved(rptr, std::uintptr_t{0} - stride(n));
        return *this;
    }
    // A position is an address, so a move wraps at the width of one.
    template <class I, checkedptr::if_wide<I> = 0>
    ptr& operator+=(I n) noexcept {
        rptr = moved(rptr, stride(n));
        return *this;
    }
    template <class I, checkedptr::if_wide<I> = 0>
    ptr& operator-=(I n) noexcept {
        rptr = moved(rptr, std::uintptr_t{0} - stride(n));
        return *this;
    }
    template <class F, checkedptr::if_floating<F> = 0>
    ptr& operator+=(F n) = delete;
    template <class F, checkedptr::if_floating<F> = 0>
    ptr& operator-=(F n) = delete;
    ptr& operator++() noexcept { return *this += 1; }
    ptr& operator--() noexcept { return *this -= 1; }

    // The by-value forms build their result from an intermediate copy, so a
    // pointer trace shows one extra destruction per call.
    ptr operator++(int) {
        const ptr before(*this);
        ++*this;
        return ptr(before);
    }
    ptr operator--(int) {
        const ptr before(*this);
        --*this;
        return ptr(before);
    }
    ptr operator+(int n) const { return shifted(stride(n)); }
    ptr operator-(int n) const { return shifted(std::uintptr_t{0} - stride(n)); }
    template <class I, checkedptr::if_wide<I> = 0>
    ptr operator+(I n) const {
        return shifted(stride(n));
    }
    template <class I, checkedptr::if_wide<I> = 0>
    ptr operator-(I n) const {
        return shifted(std::uintptr_t{0} - stride(n));
    }
    friend ptr operator+(int n, const ptr& p) { return p + n; }
    template <class I, checkedptr::if_wide<I> = 0>
    friend ptr operator+(I n, const ptr& p) {
        return p + n;
    }
    template <class F, checkedptr::if_floating<F> = 0>
    ptr operator+(F n) const = delete;
    template <class F, checkedptr::if_floating<F> = 0>
    ptr operator-(F n) const = delete;
    // A friend template takes no default template argument, so the test is in the result.
    template <class F>
    friend std::enable_if_t<std::is_floating_point_v<F>, ptr> operator+(F n, const ptr& p) = delete;

    // The elements from q's position to this one. Only positions in one block
    // have a distance, and so do two unattached pointers at one position (an
    // empty range, as a count of 0 gives); otherwise a diagnostic, and 0.
    std::ptrdiff_t operator-(const ptr& q) const noexcept {
        if (CHECKEDPTR_LIKELY(top == q.top && (top || rptr == q.rptr)))
            return elements(address(rptr) - address(q.rptr));
        return distanceFailed(top, rptr);
    }
    template <class U, if_other_view<U> = 0>
    std::ptrdiff_t operator-(const ptr<U>& q) const noexcept {
        if (CHECKEDPTR_LIKELY(top == q.top && (top || address(rptr) == positionOf(q))))
            return elements(address(rptr) - positionOf(q));
        return distanceFailed(top, rptr);
    }

    // Writes the state of the pointer and its block under a label.
    void report(const char* label) const;

protected:
    // Whether the position plus i designates an element of b's live array. The
    // test is exact, in pointer-width arithmetic where that suffices: an index or
    // a position however far outside never wraps into range, and an offset that
    // is not a whole number of elements (a position left in storage that a resize
    // released) designates no element.
    bool slot(const block_type* b, int i) const noexcept {
        const std::uintptr_t d = address(rptr) - address(b->array);
        const std::uintptr_t count = static_cast<unsigned>(b->_max);
        if constexpr ((sizeof(T) & (sizeof(T) - 1)) != 0) {
            return generalSlot(d, i, count);
        } else if constexpr (sizeof(std::uintptr_t) >= 8) {
            // A 64-bit sum that wraps lands far from any array; one compare
            // tests range and alignment together.
            return wideIndex(d, i) < count;
        } else if constexpr (sizeof(T) == 1) {
            // The sum wraps into range only when both terms are negative, and
            // then it lies before the array.
            const std::uintptr_t j = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(i));
            return static_cast<std::intptr_t>(d & j) >= 0 && d + j < count;
        } else {
            // Counted in elements, the position and the index add up to within
            // 3 * 2^30 of the array, and the count is below 2^30: a wrapped sum
            // never lands in range.
            constexpr unsigned shift = log2(sizeof(T));
            if ((d & (sizeof(T) - 1)) != 0) return false;
            const std::uintptr_t k = static_cast<std::uintptr_t>(static_cast<std::intptr_t>(d) >> shift) +
                                     static_cast<std::uintptr_t>(i);
            return k < count;
        }
    }

    // The element that slot(b, i) vouched for, in the live array. On 32-bit
    // targets, as the array plus its byte offset, which compilers fold back to the
    // position plus i, so that the element load need not wait for the array's. On
    // 64-bit targets, as the array plus the index slot() compared: there the fold
    // costs g++ an instruction in loops bound by instruction throughput.
    T* element(const block_type* b, int i) const noexcept {
        const std::uintptr_t first = address(b->array);
        if constexpr (sizeof(std::uintptr_t) >= 8 && (sizeof(T) & (sizeof(T) - 1)) == 0) {
            return b->array + wideIndex(address(rptr) - first, i);
        } else {
            // NOLINTNEXTLINE(performance-no-int-to-ptr): an element of the live array
            return reinterpret_cast<T*>(first + (address(rptr) + stride(i) - first));
        }
    }

    // A failed access at index i, or selection, from position p of block b (or
    // none). Fields are passed by value so that the pointer's own address does not
    // escape: the compiler can then keep them in registers across the accessor.
    static checkedptr::violation describe(checkedptr::violation_kind failed, const block_type* b, const T* p,
                                          long long i, const void* caller) noexcept {
        if (!b) return {failed, i, 0, checkedptr::type_name<T>(), caller};
        // Added as unsigned: a position may lie as far off as an address can, and
        // the sum then wraps instead of overflowing.
        const auto index = static_cast<long long>(static_cast<unsigned long long>(elementIndex(b, p)) +
                                                  static_cast<unsigned long long>(i));
        return {failed, index, b->_max, checkedptr::type_name<T>(), caller};
    }

private:
    void allocate(int n);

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

    ptr shifted(std::uintptr_t bytes) const {
        ptr moving(*this);
        moving.rptr = moved(moving.rptr, bytes);
        return ptr(moving);
    }

    // An index beyond int, in exact arithmetic on elements: the index of the
    // element it reaches in b's live array, or a value of at least _max.
    std::uint64_t farSlot(const block_type* b, bool back, std::uint64_t magnitude) const noexcept {
        constexpr std::uint64_t none = ~std::uint64_t{0};
        const auto off = static_cast<std::int64_t>(positionBytes(b));
        const auto size = static_cast<std::int64_t>(sizeof(T));
        if (off % size != 0) return none;
        const std::int64_t k = off / size;
        // Only a position on the far side of the block can come back onto it.
        if (back) {
            if (k <= 0 || static_cast<std::uint64_t>(k) < magnitude) return none;
            return static_cast<std::uint64_t>(k) - magnitude;
        }
        const std::uint64_t before = std::uint64_t{0} - static_cast<std::uint64_t>(k);
        if (k >= 0 || magnitude < before) return none;
        return magnitude - before;
    }
    // While alive, the next failed access reports the wide index asked for.
    struct WideMiss {
        WideMiss(const ptr& p, bool back, std::uint64_t magnitude) noexcept;
        ~WideMiss();
        WideMiss(const WideMiss&) = delete;
        WideMiss& operator=(const WideMiss&) = delete;
    };
    CHECKEDPTR_COLD T& farElement(bool back, std::uint64_t magnitude);
    CHECKEDPTR_COLD value_result
    farValue(bool back,
             std::uint64_t magnitude) const;  // NOLINT(readability-const-return-type)
    // For a far index that reaches no element: an int index that misses too, so
    // that the accessor fails as for any other. That is the far index clamped to
    // int, unless the clamped one would land on the block; the position itself
    // is then off the block, and so is index 0.
    int missingIndex(bool back) const noexcept {
        const int clamped = back ? INT_MIN : INT_MAX;
        return top && slot(top, clamped) ? 0 : clamped;
    }

    static constexpr unsigned log2(std::size_t n) { return n <= 1 ? 0 : 1 + log2(n / 2); }

    // slot() on 64-bit targets, element sizes that are powers of two: the index of
    // the position d plus i, or at least 2^62 for a misaligned one.
    static std::uintptr_t wideIndex(std::uintptr_t d, int i) noexcept {
        constexpr unsigned shift = log2(sizeof(T));
        const std::uintptr_t off = d + stride(i);
        // Rotating right moves a misaligned remainder into the top bits.
        return shift == 0 ? off : (off >> shift) | (off << ((8 * sizeof(off) - shift) % (8 * sizeof(off))));
    }

    // slot() for element sizes that are not powers of two: the byte offset from
    // the position d, sign-extended, in a type wide enough that i * sizeof(T)
    // cannot wrap back into range.
    static bool generalSlot(std::uintptr_t d, int i, std::uintptr_t count) noexcept {
        const std::uint64_t off =
            static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::intptr_t>(d))) +
            static_cast<std::uint64_t>(static_cast<std::int64_t>(i)) * sizeof(T);
        return off < static_cast<std::uint64_t>(count) * sizeof(T) &&
               static_cast<std::size_t>(off) % sizeof(T) == 0;
    }
    // Byte distance from the block's first element, sign-extended to 64 bits.
    std::uint64_t positionBytes(const block_type* b) const noexcept {
        const std::uintptr_t d = address(rptr) - address(b->array);
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::intptr_t>(d)));
    }
    // Element index of position p in b, truncated for a misaligned one.
    static std::ptrdiff_t elementIndex(const block_type* b, const T* p) noexcept {
        return elements(address(p) - address(b->array));
    }
    static std::ptrdiff_t elements(std::uintptr_t bytes) noexcept {
        return static_cast<std::ptrdiff_t>(static_cast<std::intptr_t>(bytes)) /
               static_cast<std::ptrdiff_t>(sizeof(T));
    }
    std::ptrdiff_t elementIndex() const noexcept { return elementIndex(top, rptr); }

    static std::uintptr_t address(const T* p) noexcept { return reinterpret_cast<std::uintptr_t>(p); }
    template <class U>
    static std::uintptr_t positionOf(const ptr<U>& q) noexcept {
        return address(q.rptr);
    }
    // Integers convert to an address-wide unsigned type modulo its width, which
    // is what moving an address by n elements does.
    template <class I>
    static std::uintptr_t stride(I n) noexcept {
        return static_cast<std::uintptr_t>(n) * sizeof(T);
    }
    // Address arithmetic wraps like the integers it is done in.
    static T* moved(T* p, std::uintptr_t bytes) noexcept {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): positions are integers, so any of them is defined
        return reinterpret_cast<T*>(address(p) + bytes);
    }

    // Reports a failed access with index i; called from the accessor itself, so
    // that its return address lies in the accessor or where it was inlined.
    CHECKEDPTR_FAILURE_ENDS CHECKEDPTR_COLD static void diagnose(const block_type* b, const T* p,
                                                                 int i) noexcept;
    CHECKEDPTR_FAILURE_ENDS CHECKEDPTR_COLD static std::ptrdiff_t distanceFailed(const block_type* b,
                                                                                 const T* p) noexcept;
    CHECKEDPTR_COLD static void traceDestroyed() noexcept;
};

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

    sptr() = default;
    explicit sptr(int n) : ptr<T>(n) {}
    template <class I, checkedptr::if_wide<I> = 0>
    explicit sptr(I n) : ptr<T>(n) {}
    sptr(std::nullptr_t) noexcept : ptr<T>(nullptr) {}
    sptr(const T* values, int n) : ptr<T>(values, n) {}
    template <class I, checkedptr::if_wide<I> = 0>
    sptr(const T* values, I n) : ptr<T>(values, n) {}
    template <class F, checkedptr::if_floating<F> = 0>
    explicit sptr(F n) = delete;
    template <class F, checkedptr::if_floating<F> = 0>
    sptr(const T* values, F n) = delete;
    template <class I>
    sptr(std::nullptr_t, I) = delete;
    template <class I, class V, typename ptr<T>::template if_fill<I, V> = 0>
    sptr(I n, V&& value) : ptr<T>(n, std::forward<V>(value)) {}
    template <class R, typename ptr<T>::template if_contiguous<R> = 0>
    explicit sptr(const R& values) : ptr<T>(values) {}
    // Shares p's block and position. Explicit, since selection through the
    // result may end the process where an access through p would not.
    explicit sptr(const ptr<T>& p) noexcept : ptr<T>(p) {}
    explicit sptr(ptr<T>&& p) noexcept : ptr<T>(std::move(p)) {}
    // Read-only from an sptr<U> (U is T without const), and explicitly from a ptr<U>.
    template <class U, if_adds_const<U> = 0>
    sptr(const sptr<U>& p) noexcept : ptr<T>(p) {}
    template <class U, if_adds_const<U> = 0>
    sptr(sptr<U>&& p) noexcept : ptr<T>(std::move(p)) {}
    template <class U, if_adds_const<U> = 0>
    explicit sptr(const ptr<U>& p) noexcept : ptr<T>(p) {}
    template <class U, if_adds_const<U> = 0>
    explicit sptr(ptr<U>&& p) noexcept : ptr<T>(std::move(p)) {}
    sptr(const sptr&) = default;
    sptr(sptr&&) noexcept = default;
    sptr& operator=(const sptr&) = default;
    sptr& operator=(sptr&&) noexcept = default;
    sptr& operator=(std::nullptr_t) noexcept {
        ptr<T>::operator=(nullptr);
        return *this;
    }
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
    ~sptr() override = default;

    virtual T* operator->() { return select(); }
    // Selects through a const sptr with the same checks; the element stays
    // modifiable, as through a const built-in pointer.
    T* operator->() const { return select(); }

private:
    T* select() const {
        if (block_type* const b = this->top; b && this->slot(b, 0)) return this->element(b, 0);
        selectionFailed(this->top, this->rptr);
    }

    [[noreturn]] CHECKEDPTR_COLD static void selectionFailed(const block_type* b, const T* p);
};

// ---- RCobj<T> ---------------------------------------------------------------

template <class T>
RCobj<T>::RCobj(int n) {
    if (n > 0) {
        _max = n;
        array = newArray(n);
        if (!array) fatal(newFailure);
        charge(bytesOf(n));
    }
}

template <class T>
RCobj<T>::~RCobj() {
    T* const storage = retire();
    ::delete[] storage;
    if (refCnt != 0) fatal("RCobj going out of scope with dangling pointers");
}

template <class T>
T* RCobj<T>::retire() noexcept {
    charge(-bytesOf(_max));
    if (traceAlloc) traceCount("  ");
    T* const storage = array;
    array = nullptr;
    _max = 0;
    return storage;
}

template <class T>
int RCobj<T>::reSize(int n) {
    return resize(n, [](T*) noexcept {});
}

template <class T>
template <class BeforeCopy>
int RCobj<T>::resize(int n, BeforeCopy beforeCopy) {
    if (n == _max) return 1;
    // The fields change before the old elements are destroyed: their destructors
    // may release the last reference to this block.
    if (n <= 0) {
        T* const storage = array;
        if (storage) charge(-bytesOf(_max));
        array = nullptr;
        _max = 0;
        beforeCopy(nullptr);
        ::delete[] storage;
        return 0;
    }
    struct Storage {
        T* p;
        ~Storage() { ::delete[] p; }
    } fresh{newArray(n)};
    if (!fresh.p) fatal(resizeFailure);
    beforeCopy(fresh.p);
    const int keep = n < _max ? n : _max;
    for (int i = 0; i < keep; ++i) {
        if constexpr (std::is_copy_assignable_v<T>)
            fresh.p[i] = array[i];
        else
            fresh.p[i] = std::move(array[i]);
    }
    charge(bytesOf(n) - bytesOf(_max));
    T* const storage = array;
    array = fresh.p;
    _max = n;
    fresh.p = storage;  // the old elements go when fresh does
    return 1;
}

template <class T>
void RCobj<T>::fatal(const char* msg) {
    {
        const checkedptr::detail::plain_output plain(std::cout);
        plain.out() << msg << std::endl;
    }
    checkedptr::fatal_end();
}

template <class T>
T* RCobj<T>::newArray(int n) {
    // No object can be larger than this; refusing bigger counts here keeps the
    // size computation of new[] from overflowing.
    constexpr std::size_t most =
        static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) / sizeof(T);
    if (static_cast<std::size_t>(n) > most) return nullptr;
    struct Building {
        Building() noexcept { ++building(); }
        ~Building() { --building(); }
        Building(const Building&) = delete;
        Building& operator=(const Building&) = delete;
    } const scope;
    // Value-initialised, so scalar elements read as 0 until written. The global
    // form: an element type's own operator new[] is not for the library's storage.
    return ::new (std::nothrow) T[static_cast<std::size_t>(n)]();
}

template <class T>
void RCobj<T>::traceCount(const char* lead) noexcept {
    const checkedptr::detail::plain_output plain(std::cout);
    plain.out() << lead << checkedptr::detail::decimal(checkedptr::detail::count_read(allocBytes))
                << " remaining RCobj bytes allocated\n";
}

template <class T>
void RCobj<T>::destroySelf() noexcept {
    charge(-static_cast<std::int64_t>(sizeof(RCobj)));
    if (traceAlloc) traceCount("\n  RCobj committing suicide\n  ");
    if constexpr (std::is_trivially_destructible_v<T>) {
        delete this;  // its elements release nothing
    } else {
        checkedptr::detail::teardown& t = checkedptr::detail::teardowns;
        if (t.depth >= checkedptr::detail::teardown::deepest) return defer(t);
        ++t.depth;
        // The destructor's work in place, without a call per block of the chain.
        T* const storage = retire();
        ::delete[] storage;
        if (refCnt != 0) fatal("RCobj going out of scope with dangling pointers");
        ::operator delete(static_cast<void*>(this));
        if (--t.depth == 0) t.drain();
    }
}

template <class T>
void RCobj<T>::defer(checkedptr::detail::teardown& t) noexcept {
    using pending = checkedptr::detail::teardown::pending;
    static_assert(sizeof(pending) <= sizeof(RCobj), "a queue entry fits in the block object it replaces");
    static_assert(alignof(RCobj) % alignof(pending) == 0, "and is aligned there");
    T* const storage = retire();
    if (refCnt != 0) fatal("RCobj going out of scope with dangling pointers");
    // The destructor's work is done, so the object's memory is reused as is; the
    // queue frees it with operator delete, as delete would have.
    t.queue = ::new (static_cast<void*>(this)) pending{t.queue, storage, &destroyArray};
}

// ---- ptr<T> -----------------------------------------------------------------

template <class T>
void ptr<T>::allocate(int n) {
    top = nullptr;
    rptr = nullptr;
    if (n <= 0) return;
    block_type* const block = ::new (std::nothrow) block_type(n);
    if (!block) block_type::fatal("memory allocation failure in ptr<T>()");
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
    struct Undo {
        block_type* block;
        ~Undo() {
            if (block) block->release();
        }
    } undo{top};
    for (int i = 0; i < n; ++i) top->array[i] = values[i];
    undo.block = nullptr;
}

template <class T>
void ptr<T>::fillWith(int n, const std::remove_const_t<T>& value) {
    {
        struct Filling {
            Filling() noexcept { ++checkedptr::detail::filling(); }
            ~Filling() { --checkedptr::detail::filling(); }
            Filling(const Filling&) = delete;
            Filling& operator=(const Filling&) = delete;
        } const scope;
        allocate(n);
    }
    struct Undo {
        block_type* block;
        ~Undo() {
            if (block) block->release();
        }
    } undo{top};
    for (int i = 0; i < n; ++i) top->array[i] = value;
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
    const int result = top->resize(n, [this, k](T* fresh) noexcept { rptr = moved(fresh, stride(k)); });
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

template <class T>
void ptr<T>::diagnose(const block_type* b, const T* p, int i) noexcept {
    using checkedptr::violation_kind;
    const violation_kind kind = !b             ? violation_kind::null_pointer
                                : b->_max == 0 ? violation_kind::unallocated
                                               : violation_kind::out_of_range;
    checkedptr::violation v =
        describe(kind, b, p, i, checkedptr::detail::call_site(CHECKEDPTR_RETURN_ADDRESS()));
    checkedptr::detail::thread_state& state = checkedptr::detail::here;
    if (state.wideIndexPending) {
        v.index = state.wideIndex;
        state.wideIndexPending = false;
    }
    checkedptr::violated(v);
}

template <class T>
T& ptr<T>::farElement(bool back, std::uint64_t magnitude) {
    if (block_type* const b = top) {
        const std::uint64_t k = farSlot(b, back, magnitude);
        if (k < static_cast<unsigned>(b->_max)) return b->array[k];
    }
    const WideMiss report(*this, back, magnitude);
    return (*this)[missingIndex(back)];
}

template <class T>
// NOLINTNEXTLINE(readability-const-return-type)
typename ptr<T>::value_result ptr<T>::farValue(bool back, std::uint64_t magnitude) const {
    if (const block_type* const b = top) {
        const std::uint64_t k = farSlot(b, back, magnitude);
        if (k < static_cast<unsigned>(b->_max)) return b->array[k];
    }
    const WideMiss report(*this, back, magnitude);
    return (*this)[missingIndex(back)];
}

template <class T>
ptr<T>::WideMiss::WideMiss(const ptr& p, bool back, std::uint64_t magnitude) noexcept {
    // The index asked for, from the block's first element, held to the range of
    // long long: the exact value can lie beyond it.
    // Unsigned arithmetic wraps to the right room on either side of 0.
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
    const auto base = static_cast<std::uint64_t>(p.top ? elementIndex(p.top, p.rptr) : 0);
    const std::uint64_t room = back ? base + most + 1 : most - base;  // to the end of long long's range
    long long index = back ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
    if (magnitude <= room) index = static_cast<long long>(back ? base - magnitude : base + magnitude);
    checkedptr::detail::here.wideIndex = index;
    checkedptr::detail::here.wideIndexPending = true;
}

template <class T>
ptr<T>::WideMiss::~WideMiss() {
    checkedptr::detail::here.wideIndexPending = false;  // an overriding accessor may not have reported
}

template <class T>
std::ptrdiff_t ptr<T>::distanceFailed(const block_type* b, const T* p) noexcept {
    checkedptr::violated(describe(checkedptr::violation_kind::invalid_distance, b, p, 0,
                                  checkedptr::detail::call_site(CHECKEDPTR_RETURN_ADDRESS())));
#if !defined(CHECKEDPTR_FAIL_FAST)
    return 0;
#endif
}

template <class T>
void ptr<T>::traceDestroyed() noexcept {
    const checkedptr::detail::plain_output plain(std::cout);
    plain.out() << "  " << checkedptr::detail::decimal(allocBytes) << " remaining ptr bytes allocated\n";
}

// ---- sptr<T> ----------------------------------------------------------------

template <class T>
void sptr<T>::selectionFailed(const block_type* b, const T* p) {
    checkedptr::violated(ptr<T>::describe(checkedptr::violation_kind::invalid_selection, b, p, 0,
                                          checkedptr::detail::call_site(CHECKEDPTR_RETURN_ADDRESS())));
    checkedptr::fatal_end();
}

// ---- the library's delete, values in ---------------------------------------

namespace checkedptr::detail {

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

    template <class T>
    static void dispose(const ptr<T>& p, ptr<T>* self) {
        typename ptr<T>::block_type* const b = p.top;
        if (!b) return;
        if (b->_max == 0) return disposeFailed(b, p.rptr);
        if (self) {
            // Keeps the element index, and is safe where p lives in the block.
            self->reSize(0);
            return;
        }
        // p's position stays where it was, as every other pointer's does. The
        // block is held: p may live in one of the elements that go.
        struct Hold {
            typename ptr<T>::block_type* block;
            ~Hold() { block->release(); }
        } const hold{b};
        checkedptr::detail::count_up(b->refCnt);
        b->reSize(0);
    }

    template <class T>
    CHECKEDPTR_COLD static void disposeFailed(const typename ptr<T>::block_type* b, const T* p) noexcept {
        checkedptr::violated(ptr<T>::describe(checkedptr::violation_kind::double_dispose, b, p, 0,
                                              checkedptr::detail::call_site(CHECKEDPTR_RETURN_ADDRESS())));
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

    // Attaches p (unattached) to a new block of one element made from args, in
    // place. The element's pointers to its own type that args leave out start
    // unattached, as in the library's own blocks.
    template <class T, class... Args>
    static void makeOne(ptr<T>& p, Args&&... args) {
        using E = std::remove_const_t<T>;
        using B = RCobj<E>;
        struct Block {
            B* b;
            ~Block() { delete b; }  // when the element's construction throws
        } block{::new (std::nothrow) B(0)};
        if (!block.b) B::fatal("memory allocation failure in ptr<T>()");
        E* array = nullptr;
        {
            struct Building {
                Building() noexcept { ++B::building(); }
                ~Building() { --B::building(); }
                Building(const Building&) = delete;
                Building& operator=(const Building&) = delete;
            } const scope;
            array = ::new (std::nothrow) E[1]{construct<E>(std::forward<Args>(args)...)};
        }
        if (!array) B::fatal(B::newFailure);
        block.b->array = array;
        block.b->_max = 1;
        B::charge(static_cast<std::int64_t>(sizeof(E)) + static_cast<std::int64_t>(sizeof(B)));
        ++block.b->refCnt;
        p.top = block.b;
        p.rptr = array;
        block.b = nullptr;
    }
};

}  // namespace checkedptr::detail

namespace checkedptr {

// The library's delete: destroys the elements of p's block and frees their
// storage at once, as p.reSize(0) does, so that an access through any pointer
// into the block reports unallocated memory instead of reading what a built-in
// delete would have left. Does nothing through an unattached pointer, like
// delete nullptr; disposing of a block that has no storage is a double delete,
// a violation, and changes nothing. p keeps its element index.
template <class T>
void dispose(ptr<T>& p) {
    detail::access::dispose<T>(p, &p);
}
// The same through a pointer that cannot change: its position stays where the
// storage was, like that of every other pointer into the block.
template <class T>
void dispose(const ptr<T>& p) {
    detail::access::dispose<T>(p, nullptr);
}

// A new block of one element constructed from args (braces for an aggregate),
// like new T(args...). Its pointers to T that args leave out start unattached,
// so make_sptr<node>(5) allocates exactly one block.
template <class T, class... Args>
ptr<T> make_ptr(Args&&... args) {
    ptr<T> p(nullptr);
    detail::access::makeOne(p, std::forward<Args>(args)...);
    return p;
}
template <class T, class... Args>
sptr<T> make_sptr(Args&&... args) {
    sptr<T> p(nullptr);
    detail::access::makeOne<T>(p, std::forward<Args>(args)...);
    return p;
}

}  // namespace checkedptr

// ---- static members ---------------------------------------------------------

template <class T>
int RCobj<T>::allocBytes = 0;
template <class T>
int RCobj<T>::traceAlloc = 0;
template <class T>
int ptr<T>::allocBytes = 0;
template <class T>
int ptr<T>::traceAlloc = 0;

#undef CHECKEDPTR_COLD
#undef CHECKEDPTR_LIKELY
#undef CHECKEDPTR_INLINE
#undef CHECKEDPTR_GUESS_TYPE
#undef CHECKEDPTR_FAILURE_ENDS
#undef CHECKEDPTR_RETURN_ADDRESS

#include "checkedptr/interop.h"  // data, c_str, extent: checked storage handed to C

#endif  // CHECKEDPTR_PTR_H
