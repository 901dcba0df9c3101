// checkedptr: the handles through which a range's iterators reach its block
// without holding a reference each (range.h).
//
// A checked_range holds one handle, shared by its copies; the handle holds the
// range's counted reference to the block. An iterator holds the handle's
// address and the generation the handle had when the range was made. When the
// last range sharing a handle goes, the handle lets go of the block, its
// generation moves on, and it goes back to a free list for the next range of
// the same element type. Handles live in slabs that are never freed, so an
// iterator that outlives its range reads only its handle, finds another
// generation, and reports instead of reaching the block.
#ifndef CHECKEDPTR_HANDLES_H
#define CHECKEDPTR_HANDLES_H

#include <cstdint>  // std::uintptr_t
#include <new>      // std::nothrow, placement new

#include "checkedptr/config.h"     // CHECKEDPTR_COLD, threads
#include "checkedptr/rcobj.h"      // RCobj<E>::release
#include "checkedptr/threads.h"    // count_up, count_down, immortal
#include "checkedptr/violation.h"  // fatal

#if defined(CHECKEDPTR_THREADS)
#include <mutex>  // std::mutex, std::lock_guard
#if !defined(__GNUC__) && !defined(__clang__)
#include <atomic>  // std::atomic_ref
#endif
#endif

namespace checkedptr::detail {

// A word of a handle that an iterator in another thread may read while the
// handle changes hands: in the threads mode it is read and written as a relaxed
// atomic, so that a stale iterator's look at it is no data race; the order of
// the program's own synchronisation is all an iterator needs. Plain otherwise.
template <class W>
CHECKEDPTR_INLINE W word_read(const W& w) noexcept {
    if constexpr (threads) {
#if defined(__GNUC__) || defined(__clang__)
        return __atomic_load_n(&w, __ATOMIC_RELAXED);
#elif defined(CHECKEDPTR_THREADS)
        return std::atomic_ref<const W>(w).load(std::memory_order_relaxed);
#endif
    } else {
        return w;
    }
}
template <class W>
void word_write(W& w, W v) noexcept {
    if constexpr (threads) {
#if defined(__GNUC__) || defined(__clang__)
        __atomic_store_n(&w, v, __ATOMIC_RELAXED);
#elif defined(CHECKEDPTR_THREADS)
        std::atomic_ref<W>(w).store(v, std::memory_order_relaxed);
#endif
    } else {
        w = v;
    }
}

template <class E>
struct range_handle {
    RCobj<E>* block;            // the ranges' counted reference; null while free
    std::uintptr_t generation;  // moves on each time the handle is freed
    int ranges;                 // the ranges that share it (count_up, count_down)
    range_handle* next;         // the free list
};

#if defined(CHECKEDPTR_THREADS)
// The handles' free lists' lock, a type of its own so that it is no other
// lock of the library.
struct range_handles_lock : std::mutex {};
#endif

// The handles of ranges over blocks of E.
template <class E>
class range_handles {
public:
    using handle = range_handle<E>;

    // The handle of iterators that have no block: a default one, or one of a
    // range whose first position is unattached. Its generation is no
    // iterator's, so an access through it fails its first test. Made ready at
    // the first call; noneAddress() is the same address, without that test.
    static handle* none() noexcept {
        static handle* const ready = (word_write(none_.block, noBlock()), &none_);
        return ready;
    }
    CHECKEDPTR_INLINE static const handle* noneAddress() noexcept { return &none_; }
    static constexpr std::uintptr_t noGeneration = 0;

    // The block of a free handle and of none(): no elements, never destroyed.
    // So every handle designates a block object at any time, and in the
    // single-threaded mode an access may read the block's fields before it
    // knows whether the generation matches, which lets compilers keep them in
    // registers across a loop.
    static RCobj<E>* noBlock() noexcept {
        alignas(RCobj<E>) static unsigned char bytes[sizeof(RCobj<E>)];
        static RCobj<E>* const b = ::new (static_cast<void*>(bytes)) RCobj<E>(0);
        return b;
    }

    // A handle of one range over b, holding a reference to b.
    static handle* acquire(RCobj<E>* b) noexcept {
        handle* h = nullptr;
        {
#if defined(CHECKEDPTR_THREADS)
            const std::lock_guard<std::mutex> lock(immortal<range_handles_lock>());
#endif
            if (!idle_) refill();
            h = idle_;
            idle_ = h->next;
        }
        h->ranges = 1;
        count_up(b->refCnt);
        word_write(h->block, b);
        return h;
    }
    // One more range shares h.
    static void share(handle* h) noexcept {
        if (h != noneAddress()) count_up(h->ranges);
    }
    // A range that shared h goes; with the last one the handle is freed, and
    // then the block's reference goes. In that order: the release may destroy
    // elements, and anything they do through an iterator of this range must
    // already find it ended.
    static void leave(handle* h) noexcept {
        if (h == noneAddress() || count_down(h->ranges) != 0) return;
        RCobj<E>* const b = word_read(h->block);
        word_write(h->generation, word_read(h->generation) + 1);
        word_write(h->block, noBlock());
        {
#if defined(CHECKEDPTR_THREADS)
            const std::lock_guard<std::mutex> lock(immortal<range_handles_lock>());
#endif
            h->next = idle_;
            idle_ = h;
        }
        b->release();
    }

    // The free list's first handle, for the tests of handle reuse.
    static const handle* nextFree() noexcept { return idle_; }

private:
    // Handles come in slabs, linked from slabs_ so that they stay reachable;
    // none is ever freed.
    struct slab {
        slab* next;
        handle items[63];
    };

    CHECKEDPTR_COLD static void refill() noexcept {
        void* const memory = ::operator new(sizeof(slab), std::nothrow);
        if (!memory) fatal(fatal_error::range_handles);
        slab* const s = ::new (memory) slab{slabs_, {}};
        slabs_ = s;
        // Generations start at 1: none_'s iterators carry noGeneration.
        for (handle& h : s->items) {
            h = handle{noBlock(), noGeneration + 1, 0, idle_};
            idle_ = &h;
        }
    }

    static inline handle none_{nullptr, noGeneration + 1, 0, nullptr};
    static inline handle* idle_ = nullptr;
    static inline slab* slabs_ = nullptr;
};

}  // namespace checkedptr::detail

#endif  // CHECKEDPTR_HANDLES_H
