// checkedptr: RCobj<T>, the reference-counted block of elements that ptr<T>
// and sptr<T> designate: its element count, storage, reference count, resizing
// and destruction (a block of one with its element in the same allocation), and
// the fatal errors of allocation and of a block destroyed while pointers still
// refer to it.
#ifndef CHECKEDPTR_RCOBJ_H
#define CHECKEDPTR_RCOBJ_H

#include <atomic>       // std::memory_order_relaxed: whether the history is recorded
#include <cstddef>      // std::size_t
#include <cstdint>      // std::int64_t, std::uintptr_t
#include <iostream>     // std::cout
#include <new>          // std::nothrow, placement new
#include <type_traits>  // std::is_trivially_destructible_v, std::is_copy_assignable_v
#include <utility>      // std::move

#include "checkedptr/detail/config.h"    // CHECKEDPTR_COLD, CHECKEDPTR_LIKELY, CHECKEDPTR_RETURNS_NONNULL
#include "checkedptr/detail/integers.h"  // if_wide, if_floating, fitsInt, isNegative
#include "checkedptr/detail/output.h"    // plain_output, decimal
#include "checkedptr/detail/seam.h"      // the fatal errors' ending
#include "checkedptr/detail/storage.h"   // element storage: made, destroyed, quarantined
#include "checkedptr/detail/teardown.h"  // destroying long lists without deep recursion
#include "checkedptr/detail/threads.h"   // count_up, count_down, count_read, library_guard

namespace checkedptr {

template <class T>
class ptr;

inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {
struct making;
}  // namespace detail
}  // namespace CHECKEDPTR_MODE_NAMESPACE

// RCobj<T>: the block behind ptr<T>, one heap array of _max elements shared by the
// refCnt pointers attached to it.
// - array is null exactly when _max is 0.
// - Blocks are made with new by ptr<T> and delete themselves when release() drops
//   the last reference; destroying one that still has pointers is fatal.
// - Not copyable: a copy would own the same array twice.
template <class T>
class RCobj {
public:
    // ---- Pinned by the driver's report (tests/golden): the fields, in this
    // order, the counters, and the block's own operations ----
    int _max = 0;        // element count; 0 when there is no storage
    T* array = nullptr;  // first element, or null
    int refCnt = 0;      // attached ptr<T> objects

    static int allocBytes;  // bytes held by the blocks of this element type
    static int traceAlloc;  // nonzero: report allocBytes as blocks go away

    explicit RCobj(int n);
    ~RCobj();

    // Drops one reference; the last one destroys and frees the block. That is
    // unlikely but not cold: a program of nodes does it all the time, and g++,
    // told it is cold, moves what follows a temporary's release (the rest of a
    // loop of *(p + i), its back edge) into the cold section with it.
    void release() noexcept {
        if (!CHECKEDPTR_LIKELY(checkedptr::detail::count_down(refCnt) != 0)) destroySelf();
    }

    // Changes the element count to n, keeping the leading elements (moved, for
    // an element type that cannot be copied). Yields 1 when n is already the
    // element count, whatever it is (so reSize(0) on an empty block yields 1, and
    // reSize(-1) on one yields 0); otherwise 0 when the block is left without
    // storage, and 1 when it has some.
    int reSize(int n);

    // Prints msg on a line of its own and ends the process with status 1 (in
    // abort mode with std::abort(), so that a debugger shows where).
    [[noreturn]] CHECKEDPTR_COLD static void fatal(const char* msg);

    // ---- Not copyable (see above) ----
    RCobj(const RCobj&) = delete;
    RCobj& operator=(const RCobj&) = delete;

    // ---- Wide integers: counts beyond int, at their exact value ----
    template <class I, checkedptr::detail::if_wide<I> = 0>
    explicit RCobj(I n) : RCobj(countOf(n, newFailure)) {}
    template <class I, checkedptr::detail::if_wide<I> = 0>
    int reSize(I n) {
        return reSize(countOf(n, resizeFailure));
    }

    // ---- Floating point: refused, as a count would be truncated without a word ----
    template <class F, checkedptr::detail::if_floating<F> = 0>
    explicit RCobj(F n) = delete;
    template <class F, checkedptr::detail::if_floating<F> = 0>
    int reSize(F n) = delete;

private:
    friend class ptr<T>;
    friend class ptr<const T>;  // read-only pointers share the blocks of ptr<T>
    friend struct checkedptr::detail::making;

    // reSize(n), calling beforeCopy(fresh) once the new storage exists and before
    // any element is copied into it. On a throwing copy the block is left as it
    // was and the new storage is freed. The storage released waits in the
    // quarantine, since other pointers may keep positions in it. caller, the
    // return address of the reSize that asked, is what the history records
    // beside the resize's own (origins.h).
    template <class BeforeCopy>
    int resize(int n, BeforeCopy beforeCopy, const void* caller = nullptr);
    // resize(0, ...): the storage goes, and nothing is copied, so that it
    // compiles for elements that cannot be assigned (dispose).
    template <class BeforeCopy>
    int empty(BeforeCopy beforeCopy, const void* caller = nullptr);

    // The fatal errors of a count that cannot be allocated (violation.h).
    static constexpr auto newFailure = checkedptr::detail::fatal_error::block_storage;
    static constexpr auto resizeFailure = checkedptr::detail::fatal_error::resize_storage;

    // n elements for this block; never at slot(), which a block of one made in
    // one allocation keeps for its element.
    T* newArray(int n) const;

    // Nonzero while newArray builds elements of this type, and while a fill
    // constructor builds pointers to this type; see ptr().
    static int& building() noexcept {
        static thread_local int depth = 0;
        return depth;
    }
    // Raises building() while it lives.
    struct building_scope {
        building_scope() noexcept { ++building(); }
        ~building_scope() { --building(); }
        building_scope(const building_scope&) = delete;
        building_scope& operator=(const building_scope&) = delete;
    };
    // n as an int count: every negative count means none, and one beyond int is
    // more than a block can hold, so its allocation fails with tooMany.
    template <class I>
    static int countOf(I n, checkedptr::detail::fatal_error tooMany) {
        if (checkedptr::detail::fitsInt(n)) return static_cast<int>(n);
        if (checkedptr::detail::isNegative(n)) return -1;
        checkedptr::detail::fatal(tooMany);
    }
    using storage = checkedptr::detail::storage<T>;
    static void charge(std::int64_t bytes) { storage::charge(allocBytes, bytes); }
    static std::int64_t bytesOf(int n) { return storage::bytes(n); }

    // ---- A block of one element in one allocation ----
    // make_ptr, make_sptr and ptr<T>(1) allocate the block object and its
    // element together, the element after the object, so that a node costs one
    // allocation. Elements aligned beyond what operator new gives keep storage
    // of their own. array is at slot() exactly when the element lives there: no
    // other storage is ever placed there (newArray), so the address alone says
    // which elements go with the block object's bytes.
    static constexpr bool slotted = storage::align == 0;
    static constexpr std::size_t slotOffset = (sizeof(RCobj) + alignof(T) - 1) / alignof(T) * alignof(T);
    std::uintptr_t slot() const noexcept { return reinterpret_cast<std::uintptr_t>(this) + slotOffset; }
    bool inSlot(const T* elements) const noexcept {
        return slotted && elements && reinterpret_cast<std::uintptr_t>(elements) == slot();
    }
    // A block whose element build(where) makes at where, with the block object,
    // in one allocation; null when it cannot be had (the caller then makes the
    // two apart, and fails as it always did). If build throws, the bytes go back
    // and the exception passes on. Neither counted nor referred to yet.
    template <class Build>
    static RCobj* makeSlotted(Build build);
    // The element of a block of one, as RCobj(1) makes it; see makeSlotted().
    static RCobj* makeSlottedOne();
    // The element that make() yields, and its block object, in two allocations;
    // a failure of either is fatal.
    template <class Make>
    CHECKEDPTR_COLD static RCobj* makeApart(Make make);
    // Where a block of one is born, whichever way it was allocated: an empty
    // block object takes its element.
    void holdOne(T* element) noexcept {
        array = element;
        _max = 1;
    }
    // Destroys n elements this block held, which go back (into the quarantine
    // when held); the element in slot() is only destroyed, its bytes going with
    // the block object's.
    void releaseElements(T* elements, int n, bool held) const noexcept;
    CHECKEDPTR_NOINLINE void destroySelf() noexcept;
    // What the destructor does before the elements go: the counter, the trace
    // line, the fields. Yields the element storage, now the caller's.
    T* retire() noexcept;
    // The end of destroySelf() below the deepest recursion: the element storage
    // is queued, in this object's memory. No pointer refers to a dying block, so
    // its storage goes back without the quarantine.
    void defer(checkedptr::detail::teardown& t) noexcept;
    // Destroys n elements of storage that a resize released, as destroySelf()
    // destroys a block's: an element's destructor that disposes of the next
    // node's block recurses no deeper than the teardown's cap, whatever the
    // list's length. Into the quarantine, as stale positions may be left in it.
    // inSlot says that elements is the block's slot. Queued, a slot's element
    // holds a reference to its block until it is destroyed, since the block's
    // bytes are its own.
    static void destroyReleased(T* elements, int n, bool inSlot) noexcept;
    static RCobj* blockOfSlot(void* element) noexcept {
        return std::launder(reinterpret_cast<RCobj*>(static_cast<unsigned char*>(element) - slotOffset));
    }
    static void vacateQueuedSlot(void* element) noexcept {
        storage::vacate(static_cast<T*>(element), 1);
        blockOfSlot(element)->release();
    }
    CHECKEDPTR_COLD static void traceCount(const char* lead) noexcept;

    // The history (origins.h): a block made, its storage about to be released
    // or moved by a resize. Out of line, behind one test of whether anything is
    // recorded; where an allocation is tested already, the same call also ends
    // the process when it failed (block null, or storage null), so that making
    // and growing a block test one more word and call nothing new. Each yields
    // its argument.
    CHECKEDPTR_COLD CHECKEDPTR_RETURNS_NONNULL static RCobj* madeOrFailed(RCobj* block);
    // The release is recorded with the return addresses of these calls, of
    // resize and of the reSize that called it (origins.h, note_released).
    CHECKEDPTR_COLD CHECKEDPTR_RETURNS_NONNULL T* resizedOrFailed(T* storage, const void* inner,
                                                                  const void* outer);
    CHECKEDPTR_COLD void noteResize(const void* inner, const void* outer) noexcept;
    void noteRelease(const void* here, const void* inner, const void* outer) noexcept;
    static std::int64_t bytesOfBlock(const void* block) noexcept {
        return static_cast<std::int64_t>(sizeof(RCobj)) + bytesOf(static_cast<const RCobj*>(block)->_max);
    }
    // The block's live storage: its first byte's address, and end one past its last.
    static std::uintptr_t storageOfBlock(const void* block, std::uintptr_t& end) noexcept {
        const auto* const b = static_cast<const RCobj*>(block);
        const auto from = reinterpret_cast<std::uintptr_t>(b->array);
        end = from + static_cast<std::uintptr_t>(bytesOf(b->_max));
        return from;
    }
    static bool recording() noexcept {
        return checkedptr::detail::recording_state.load(std::memory_order_relaxed) != 0;
    }
};

template <class T>
RCobj<T>::RCobj(int n) {
    if (n > 0) {
        _max = n;
        array = newArray(n);
        if (!array) checkedptr::detail::fatal(newFailure);
        charge(bytesOf(n));
    }
}

template <class T>
RCobj<T>::~RCobj() {
    const int n = _max;
    const bool pointed = refCnt != 0;
    T* const elements = retire();
    releaseElements(elements, n, pointed);
    if (refCnt != 0) checkedptr::detail::fatal(checkedptr::detail::fatal_error::dangling_pointers);
}

template <class T>
T* RCobj<T>::retire() noexcept {
    if (checkedptr::detail::recording_state.load(std::memory_order_relaxed) > 0)
        checkedptr::detail::note_gone(this);
    charge(-bytesOf(_max));
    if (traceAlloc) traceCount("  ");
    T* const storage = array;
    array = nullptr;
    _max = 0;
    return storage;
}

template <class T>
template <class BeforeCopy>
int RCobj<T>::empty(BeforeCopy beforeCopy, const void* caller) {
    if (recording()) noteResize(CHECKEDPTR_RETURN_ADDRESS(), caller);
    T* const elements = array;
    const int count = _max;
    if (elements) charge(-bytesOf(_max));
    array = nullptr;
    _max = 0;
    beforeCopy(nullptr);
    destroyReleased(elements, count, inSlot(elements));
    return 0;
}

template <class T>
int RCobj<T>::reSize(int n) {
    return resize(
        n, [](T*) noexcept {}, CHECKEDPTR_RETURN_ADDRESS());
}

template <class T>
template <class BeforeCopy>
int RCobj<T>::resize(int n, BeforeCopy beforeCopy, const void* caller) {
    if (n == _max) return 1;
    // The fields change before the old elements are destroyed: their destructors
    // may release the last reference to this block.
    if (n <= 0) return empty(beforeCopy, caller);
    struct Storage {
        T* p;
        int count;
        bool inSlot;
        ~Storage() { destroyReleased(p, count, inSlot); }
    } fresh{newArray(n), n, false};
    if (!fresh.p || recording()) fresh.p = resizedOrFailed(fresh.p, CHECKEDPTR_RETURN_ADDRESS(), caller);
    beforeCopy(fresh.p);
    const int keep = n < _max ? n : _max;
    for (int i = 0; i < keep; ++i) {
        if constexpr (std::is_copy_assignable_v<T>)
            fresh.p[i] = array[i];
        else
            fresh.p[i] = std::move(array[i]);
    }
    charge(bytesOf(n) - bytesOf(_max));
    T* const old = array;
    fresh.count = _max;
    array = fresh.p;
    _max = n;
    fresh.p = old;  // the old elements go when fresh does
    fresh.inSlot = inSlot(old);
    return 1;
}

template <class T>
RCobj<T>* RCobj<T>::madeOrFailed(RCobj* block) {
    if (!block) checkedptr::detail::fatal(checkedptr::detail::fatal_error::block_object);
    checkedptr::detail::note_made(block, checkedptr::type_name<T>(), &bytesOfBlock, &storageOfBlock);
    return block;
}

template <class T>
T* RCobj<T>::resizedOrFailed(T* storage, const void* inner, const void* outer) {
    if (!storage) checkedptr::detail::fatal(resizeFailure);
    noteRelease(CHECKEDPTR_RETURN_ADDRESS(), inner, outer);
    return storage;
}

template <class T>
void RCobj<T>::noteResize(const void* inner, const void* outer) noexcept {
    noteRelease(CHECKEDPTR_RETURN_ADDRESS(), inner, outer);
}

template <class T>
void RCobj<T>::noteRelease(const void* here, const void* inner, const void* outer) noexcept {
    using checkedptr::detail::disposing;
    const bool disposed = disposing != 0;
    disposing = 0;
    if (!array) return;
    // A dispose's release is named where the dispose was called.
    if (disposed) {
        here = checkedptr::detail::disposed_at[0];
        inner = checkedptr::detail::disposed_at[1];
        outer = checkedptr::detail::disposed_at[2];
    }
    const auto from = reinterpret_cast<std::uintptr_t>(array);
    checkedptr::detail::note_released(
        this, checkedptr::type_name<T>(), &bytesOfBlock, &storageOfBlock,
        disposed ? checkedptr::released_by::dispose : checkedptr::released_by::resize, from,
        from + static_cast<std::uintptr_t>(bytesOf(_max)), here, inner, outer);
}

template <class T>
CHECKEDPTR_MODE_TAG void RCobj<T>::fatal(const char* msg) {
    checkedptr::detail::end_with_line(msg, checkedptr::detail::end_as::fatal);
}

template <class T>
T* RCobj<T>::newArray(int n) const {
    const building_scope scope;
    return storage::make(static_cast<std::size_t>(n), slotted ? slot() : 0);
}

template <class T>
template <class Build>
RCobj<T>* RCobj<T>::makeSlotted(Build build) {
    if constexpr (!slotted) {
        (void)build;
        return nullptr;
    } else {
        constexpr std::size_t total = slotOffset + sizeof(T);
        void* const base = ::operator new(total, std::nothrow);
        if (!base) return nullptr;
        // Addressable, even where a replaced allocator reuses bytes that the
        // quarantine or a dead slot left poisoned.
        checkedptr::detail::poison({base, total, 0}, false);
        struct Undo {
            void* base;
            ~Undo() {
                if (base) ::operator delete(base);
            }
        } undo{base};
        T* const element = build(static_cast<void*>(static_cast<unsigned char*>(base) + slotOffset));
        undo.base = nullptr;
        RCobj* const b = ::new (base) RCobj(0);
        b->holdOne(element);
        return b;
    }
}

template <class T>
RCobj<T>* RCobj<T>::makeSlottedOne() {
    RCobj* const b = makeSlotted([](void* where) {
        const building_scope scope;
        return ::new (where) T();
    });
    if (b) charge(bytesOf(1));  // as RCobj(1) counts its element
    return b;
}

template <class T>
template <class Make>
RCobj<T>* RCobj<T>::makeApart(Make make) {
    T* element = nullptr;
    {
        const building_scope scope;
        element = storage::make_one(make);
    }
    if (!element) checkedptr::detail::fatal(newFailure);
    RCobj* block = ::new (std::nothrow) RCobj(0);
    // Its slot is never where storage of its own lies.
    if (block && block->inSlot(element)) {
        RCobj* const other = ::new (std::nothrow) RCobj(0);
        delete block;
        block = other;
    }
    if (!block) checkedptr::detail::fatal(checkedptr::detail::fatal_error::block_object);
    block->holdOne(element);
    return block;
}

template <class T>
void RCobj<T>::releaseElements(T* elements, int n, bool held) const noexcept {
    if (inSlot(elements))
        storage::vacate(elements, 1);
    else
        storage::release(elements, static_cast<std::size_t>(n), held);
}

template <class T>
CHECKEDPTR_MODE_TAG void RCobj<T>::traceCount(const char* lead) noexcept {
    const checkedptr::detail::plain_output plain(std::cout);
    plain.out() << lead << checkedptr::detail::decimal(checkedptr::detail::count_read(allocBytes))
                << " remaining RCobj bytes allocated\n";
}

template <class T>
CHECKEDPTR_MODE_TAG void RCobj<T>::destroySelf() noexcept {
    charge(-static_cast<std::int64_t>(sizeof(RCobj)));
    if (traceAlloc) traceCount("\n  RCobj committing suicide\n  ");
    if constexpr (std::is_trivially_destructible_v<T>) {
        // Its elements release nothing. Not delete: a block of one has its
        // element in the same allocation, larger than the object.
        this->~RCobj();
        ::operator delete(static_cast<void*>(this));
    } else {
        checkedptr::detail::teardown& t = checkedptr::detail::teardowns;
        if (t.depth >= checkedptr::detail::teardown::deepest) return defer(t);
        // The destructor's work in place, without a call per block of the chain.
        t.nested([this]() noexcept {
            const int n = _max;
            T* const elements = retire();
            releaseElements(elements, n, false);
            if (refCnt != 0) checkedptr::detail::fatal(checkedptr::detail::fatal_error::dangling_pointers);
            ::operator delete(static_cast<void*>(this));
        });
    }
}

template <class T>
void RCobj<T>::destroyReleased(T* elements, int n, bool inSlot) noexcept {
    if constexpr (std::is_trivially_destructible_v<T>) {
        if (inSlot)
            storage::vacate(elements, 1);
        else
            storage::release(elements, static_cast<std::size_t>(n), true);
    } else {
        if (!elements) return;
        checkedptr::detail::teardown& t = checkedptr::detail::teardowns;
        if (t.depth >= checkedptr::detail::teardown::deepest) {
            // Queued, in an entry of its own: the block lives on. Without memory
            // for one, destroyed here, one level deeper. The storage knows its
            // own element count.
            using pending = checkedptr::detail::teardown::pending;
            if (void* const entry = ::operator new(sizeof(pending), std::nothrow)) {
                void (*destroy)(void*) noexcept = &storage::template release_queued<true>;
                if (inSlot) {
                    checkedptr::detail::count_up(blockOfSlot(elements)->refCnt);
                    destroy = &vacateQueuedSlot;
                }
                t.queue = ::new (entry) pending{t.queue, elements, destroy};
                return;
            }
        }
        t.nested([elements, n, inSlot]() noexcept {
            if (inSlot)
                storage::vacate(elements, 1);
            else
                storage::release(elements, static_cast<std::size_t>(n), true);
        });
    }
}

template <class T>
void RCobj<T>::defer(checkedptr::detail::teardown& t) noexcept {
    using pending = checkedptr::detail::teardown::pending;
    static_assert(sizeof(pending) <= sizeof(RCobj), "a queue entry fits in the block object it replaces");
    static_assert(alignof(RCobj) % alignof(pending) == 0, "and is aligned there");
    T* const elements = retire();
    if (refCnt != 0) checkedptr::detail::fatal(checkedptr::detail::fatal_error::dangling_pointers);
    // The destructor's work is done, so the object's memory is reused as is; the
    // queue frees it with operator delete after the elements, as delete would
    // have. The storage knows its own element count; a slot holds one.
    void (*destroy)(void*) noexcept = &storage::template release_queued<false>;
    if (inSlot(elements)) destroy = &storage::vacate_queued;
    t.queue = ::new (static_cast<void*>(this)) pending{t.queue, elements, destroy};
}

template <class T>
int RCobj<T>::allocBytes = 0;
template <class T>
int RCobj<T>::traceAlloc = 0;

}  // namespace checkedptr

#endif  // CHECKEDPTR_RCOBJ_H
