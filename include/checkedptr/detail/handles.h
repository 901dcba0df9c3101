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

#include "checkedptr/detail/config.h"   // CHECKEDPTR_COLD, threads
#include "checkedptr/detail/seam.h"     // fatal
#include "checkedptr/detail/threads.h"  // count_up, count_down, word_read, word_write, immortal
#include "checkedptr/rcobj.h"           // RCobj<E>::release

#if defined(CHECKEDPTR_THREADS)
#include <mutex>  // std::mutex, std::lock_guard, std::unique_lock
#endif

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {

template <class E>
struct range_handle {
    RCobj<E>* block;            // the ranges' counted reference; noBlock() while free
    std::uintptr_t generation;  // moves on each time the handle is freed
    int ranges;                 // the ranges that share it (count_up, count_down)
    range_handle* next;         // the free list
};

#if defined(CHECKEDPTR_THREADS)
// The handles' shared free lists' lock, a type of its own so that it is no
// other lock of the library.
struct range_handles_lock : std::mutex {};
#endif

// The handles of ranges over blocks of E.
//
// An iterator without a block carries noGeneration, which no handle in use
// ever has: that, not the handle's address, tells share() and leave() to leave
// the handle alone. Each module built with hidden symbols has its own none_ and
// free list, and a handle from any of them passes through any other correctly;
// a zeroed range (one looked at before its constructor ran) counts as none too.
template <class E>
class range_handles {
public:
    using handle = range_handle<E>;

    // The handle of iterators that have no block: a default one, or one of a
    // range whose first position is unattached. Its generation is no
    // iterator's, so an access through it fails its first test. Made ready at
    // the first call.
    static handle* none() noexcept {
        static handle* const ready = (word_write(none_.block, noBlock()), &none_);
        return ready;
    }
    static constexpr std::uintptr_t noGeneration = 0;
    // A handle freed at this generation is retired instead of wrapping round to
    // generations that iterators of its earlier ranges may still carry.
    static constexpr std::uintptr_t lastGeneration = ~std::uintptr_t{0};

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

    // A handle of ranges (one, or a range's two ends) over b, holding one
    // reference to b.
    static handle* acquire(RCobj<E>* b, int ranges) noexcept {
        handle* h = nullptr;
        if constexpr (threads) {
#if defined(CHECKEDPTR_THREADS)
            cache& c = mine_;
            if (!c.list) fill(c);
            h = c.list;
            c.list = h->next;
            --c.count;
#endif
        } else {
            if (!idle_) refill();
            h = idle_;
            idle_ = h->next;
        }
        h->ranges = ranges;
        count_up(b->refCnt);
        word_write(h->block, b);
        return h;
    }
    // One more range shares h, whose iterator carries generation.
    static void share(handle* h, std::uintptr_t generation) noexcept {
        if (generation != noGeneration) count_up(h->ranges);
    }
    // A range that shared h goes; with the last one the handle is freed, and
    // then the block's reference goes. In that order: the release may destroy
    // elements, and anything they do through an iterator of this range must
    // already find it ended.
    static void leave(handle* h, std::uintptr_t generation) noexcept {
        if (generation == noGeneration || count_down(h->ranges) != 0) return;
        RCobj<E>* const b = word_read(h->block);
        // A handle at its last generation is retired: never handed out again,
        // at a generation that only iterators without a handle carry.
        const std::uintptr_t ended = word_read(h->generation);
        const bool retired = ended == lastGeneration;
        word_write(h->generation, retired ? noGeneration : ended + 1);
        word_write(h->block, noBlock());
        if (!retired) give(h);
        b->release();
    }

private:
    // The tests' window on the free lists; defined by the tests alone.
    template <class>
    friend struct handles_probe;

    // Handles come in slabs, linked from slabs_ so that they stay reachable;
    // none is ever freed.
    struct slab {
        slab* next;
        handle items[63];
    };

    // Puts a freed handle where the next range of this thread finds it.
    static void give(handle* h) noexcept {
        if constexpr (threads) {
#if defined(CHECKEDPTR_THREADS)
            cache& c = mine_;
            if (!c.list) enrol(c);
            h->next = c.list;
            c.list = h;
            if (++c.count > most) spill(c);
#endif
        } else {
            h->next = idle_;
            idle_ = h;
        }
    }

    // A slab's memory, or the end of the process: never with the lock held, so
    // that exit-time code can still make ranges.
    CHECKEDPTR_COLD static void* slabMemory() noexcept {
        void* const memory = ::operator new(sizeof(slab), std::nothrow);
        if (!memory) fatal(fatal_error::range_handles);
        return memory;
    }
    CHECKEDPTR_COLD static void refill() noexcept { link(slabMemory()); }
    // Called with the lock held in the threads mode.
    static void link(void* memory) noexcept {
        slab* const s = ::new (memory) slab{slabs_, {}};
        slabs_ = s;
        // Generations start at 1: none_'s iterators carry noGeneration.
        for (handle& h : s->items) {
            h = handle{noBlock(), noGeneration + 1, 0, idle_};
            idle_ = &h;
        }
    }

#if defined(CHECKEDPTR_THREADS)
    // Each thread keeps a few free handles of its own, so that making and
    // ending a range takes the shared lists' lock only once in a batch. A
    // thread's handles go back to the shared list at its exit; after that, and
    // while it exits, count is past most, so that each freed handle goes
    // straight back.
    struct cache {
        handle* list;
        int count;
    };
    static constexpr int batch = 32;
    static constexpr int most = 2 * batch;
    static constexpr int closed = 1 << 30;

    // Gives this thread's handles back when it exits.
    struct enrolment {
        enrolment() = default;
        enrolment(const enrolment&) = delete;
        enrolment& operator=(const enrolment&) = delete;
        ~enrolment() {
            cache& c = mine_;
            c.count = closed;
            spill(c);
        }
    };

    // Every thread whose cache holds handles is enrolled, also one that only
    // ends ranges that others made: its handles go back when it exits.
    CHECKEDPTR_COLD static void enrol(const cache& c) noexcept {
        if (c.count < closed) {
            [[maybe_unused]] static thread_local const enrolment enrolled;
        }
    }

    CHECKEDPTR_COLD static void fill(cache& c) noexcept {
        enrol(c);
        std::unique_lock<std::mutex> lock(immortal<range_handles_lock>());
        // The shared list's first handles, in order, so that the tests can
        // tell which one comes next.
        const int wanted = c.count < closed ? batch : 1;
        while (!idle_) {
            lock.unlock();
            void* const memory = slabMemory();
            lock.lock();
            link(memory);
        }
        handle* last = idle_;
        int taken = 1;
        for (; taken < wanted && last->next; ++taken) last = last->next;
        c.list = idle_;
        idle_ = last->next;
        last->next = nullptr;
        c.count += taken;
    }
    // Gives back all but batch of this thread's handles, or all of them once
    // it exits, in their order, in front of the shared list.
    CHECKEDPTR_COLD static void spill(cache& c) noexcept {
        handle* back = c.list;
        if (c.count >= closed) {
            c.list = nullptr;
            c.count = closed;
        } else {
            handle* kept = c.list;
            for (int k = 1; k < batch; ++k) kept = kept->next;
            back = kept->next;
            kept->next = nullptr;
            c.count = batch;
        }
        if (!back) return;
        handle* last = back;
        while (last->next) last = last->next;
        const std::lock_guard<std::mutex> lock(immortal<range_handles_lock>());
        last->next = idle_;
        idle_ = back;
    }

    static inline thread_local cache mine_{nullptr, 0};
#endif

    static inline handle none_{nullptr, noGeneration + 1, 0, nullptr};
    static inline handle* idle_ = nullptr;
    static inline slab* slabs_ = nullptr;
};

}  // namespace detail
}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

#endif  // CHECKEDPTR_HANDLES_H
