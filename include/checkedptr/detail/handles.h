// checkedptr: the handles through which a range's iterators reach its block
// without holding a reference each (range.h).
//
// A checked_range holds one handle, shared by its copies; the handle holds the
// range's counted reference to the block. An iterator holds a key: the
// handle's address and the generation the handle had when the range was made,
// in one 64-bit word. When the last range sharing a handle goes, the handle
// lets go of the block, its generation moves on, and it goes back to a free
// list for the next range of the same element type. Handles live in slabs that
// are never freed, so an iterator that outlives its range reads only its
// handle, finds another generation, and reports instead of reaching the block.
// A handle whose generations are used up is retired, never handed out again,
// so no key ever names two ranges.
#ifndef CHECKEDPTR_HANDLES_H
#define CHECKEDPTR_HANDLES_H

#include <cstddef>  // std::size_t
#include <cstdint>  // std::uint64_t, std::uintptr_t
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

// How a key packs a handle's address with a generation. On a 64-bit target a
// handle is aligned to 32 bytes and lies below 2^48, so its address less the
// low 5 bits takes 43 bits and the generation the low 21: the iterator is two
// words, which a call passes in two registers. On a 32-bit target 32 bits
// could name only 2^32 ranges in a process's life, so the key keeps a word of
// each, the address in the upper half.
struct range_keys {
    using key = std::uint64_t;
    static constexpr bool oneWord = sizeof(std::uintptr_t) >= sizeof(key);
    static constexpr int dropped = oneWord ? 5 : 0;
    static constexpr int generationBits = oneWord ? 21 : 32;
    // The generation's bits, and the last generation a handle has.
    static constexpr key generations = (key{1} << generationBits) - 1;
    static constexpr std::size_t alignment = oneWord ? std::size_t{1} << dropped : alignof(std::uintptr_t);
    // Where handles may lie: below the first address a key cannot name.
    static constexpr key beyond = key{1} << (oneWord ? 64 - generationBits + dropped : 32);
};

template <class E>
struct alignas(range_keys::alignment) range_handle {
    RCobj<E>* block;     // the ranges' counted reference; noBlock() while free
    std::uintptr_t tag;  // its current key's low word; the generation moves on each time it is freed
    int ranges;          // the ranges that share it (count_up, count_down)
    range_handle* next;  // the free list
};

// Handles come in slabs, linked from their free lists' slabs_ so that they
// stay reachable; none is ever freed. A slab lies aligned within its
// allocation, and the links hold the allocations' starts, so that a leak
// checker finds each allocation reached from its start.
template <class E>
struct range_slab {
    void* previous;  // the allocation of the slab linked before
    range_handle<E> items[63];
};

#if defined(CHECKEDPTR_THREADS)
// The handles' shared free lists' lock, a type of its own so that it is no
// other lock of the library.
struct range_handles_lock : std::mutex {};
#endif

// The handles of ranges over blocks of E.
//
// An iterator without a block carries generation 0, which no handle in use
// ever has: that, not the handle's address, tells share() and leave() to leave
// the handle alone. Each module built with hidden symbols has its own none_ and
// free list, and a handle from any of them passes through any other correctly;
// a zeroed range (one looked at before its constructor ran) counts as none too.
template <class E>
class range_handles {
public:
    using handle = range_handle<E>;
    using key = range_keys::key;

private:
    using slab = range_slab<E>;
    // What the default alignment of operator new leaves to align a slab.
    static constexpr std::size_t slack = alignof(slab) > __STDCPP_DEFAULT_NEW_ALIGNMENT__
                                             ? alignof(slab) - __STDCPP_DEFAULT_NEW_ALIGNMENT__
                                             : 0;

public:
    // The bytes of a slab's allocation.
    static constexpr std::size_t slabBytes = sizeof(slab) + slack;

    // The handle of iterators that have no block: a default one, or one of a
    // range whose first position is unattached. Its generation is no
    // iterator's, so an access through it fails its first test. Made ready at
    // the first call.
    static handle* none() noexcept {
        static handle* const ready = (nameable(&none_), word_write(none_.block, noBlock()), &none_);
        return ready;
    }
    // The key of an iterator without a block: none()'s, at generation 0.
    static key noneKey() noexcept { return nameOf(none()); }
    CHECKEDPTR_INLINE static bool isNone(key k) noexcept { return (k & range_keys::generations) == 0; }
    // A handle freed at this generation is retired instead of wrapping round to
    // generations that iterators of its earlier ranges may still carry.
    static constexpr key lastGeneration = range_keys::generations;

    // The handle a key names, and whether it is still at the key's generation.
    CHECKEDPTR_INLINE static handle* of(key k) noexcept {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): a key holds a handle's address
        return reinterpret_cast<handle*>(static_cast<std::uintptr_t>(k >> range_keys::generationBits)
                                         << range_keys::dropped);
    }
    CHECKEDPTR_INLINE static bool current(const handle* h, key k) noexcept {
        return word_read(h->tag) == static_cast<std::uintptr_t>(k);
    }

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

    // The key of a handle of ranges (one, or a range's two ends) over b,
    // holding one reference to b.
    static key acquire(RCobj<E>* b, int ranges) noexcept {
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
        return nameOf(h) | (word_read(h->tag) & range_keys::generations);
    }
    // One more range shares the handle k names.
    static void share(key k) noexcept {
        if (!isNone(k)) count_up(of(k)->ranges);
    }
    // A range that shared h goes; with the last one the handle is freed, and
    // then the block's reference goes. In that order: the release may destroy
    // elements, and anything they do through an iterator of this range must
    // already find it ended.
    static void leave(key k) noexcept {
        if (isNone(k)) return;
        handle* const h = of(k);
        if (count_down(h->ranges) != 0) return;
        RCobj<E>* const b = word_read(h->block);
        // A handle at its last generation is retired: never handed out again,
        // at generation 0, which only iterators of none() carry.
        const std::uintptr_t ended = word_read(h->tag);
        const bool retired = (ended & range_keys::generations) == lastGeneration;
        word_write(h->tag,
                   retired ? static_cast<std::uintptr_t>(ended & ~range_keys::generations) : ended + 1);
        word_write(h->block, noBlock());
        if (!retired) give(h);
        b->release();
    }

private:
    // The tests' window on the free lists; defined by the tests alone.
    template <class>
    friend struct handles_probe;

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
        // The plain nothrow form, aligned here: the one a program that counts
        // its allocations replaces.
        void* const memory = ::operator new(slabBytes, std::nothrow);
        if (!memory) fatal(fatal_error::range_handles);
        nameable(slabIn(memory), sizeof(slab));
        return memory;
    }
    static void* slabIn(void* memory) noexcept {
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(memory);
        const std::uintptr_t aligned = (at + alignof(slab) - 1) & ~std::uintptr_t{alignof(slab) - 1};
        return static_cast<unsigned char*>(memory) + (aligned - at);
    }
    // Handles a key cannot name are as good as none: the process ends as
    // without memory for them.
    static void nameable(const void* memory, std::size_t size = sizeof(handle)) noexcept {
        if (static_cast<key>(reinterpret_cast<std::uintptr_t>(memory)) + size > range_keys::beyond)
            fatal(fatal_error::range_handles);
    }
    static key nameOf(const handle* h) noexcept {
        return static_cast<key>(reinterpret_cast<std::uintptr_t>(h) >> range_keys::dropped)
               << range_keys::generationBits;
    }
    CHECKEDPTR_COLD static void refill() noexcept { link(slabMemory()); }
    // Called with the lock held in the threads mode.
    static void link(void* memory) noexcept {
        slab* const s = ::new (slabIn(memory)) slab{slabs_, {}};
        slabs_ = memory;
        // Generations start at 1: none_'s iterators carry 0.
        for (handle& h : s->items) {
            h = handle{noBlock(), static_cast<std::uintptr_t>(nameOf(&h) | 1), 0, idle_};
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

    // Its tag is the low word of no key that names it: none()'s iterators carry
    // generation 0, and the tag's generation is 1 (its name 0) at either width.
    static inline handle none_{nullptr, 1, 0, nullptr};
    static inline handle* idle_ = nullptr;
    static inline void* slabs_ = nullptr;  // the last slab's allocation
};

}  // namespace detail
}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

#endif  // CHECKEDPTR_HANDLES_H
