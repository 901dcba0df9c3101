// checkedptr: where the elements of a block live. Their storage is allocated,
// its elements built and destroyed, and its bytes given back here alone; and
// bytes whose elements are gone wait in a quarantine before the allocator gets
// them back, so that no later storage is handed the address of storage that a
// stale position may still hold.
//
// CHECKEDPTR_QUARANTINE (environment, read at the first release): how many bytes
// of released storage wait, counting the quarantine's record of each; 0 gives
// every release straight back, as a plain delete[] does.
#ifndef CHECKEDPTR_STORAGE_H
#define CHECKEDPTR_STORAGE_H

#include <atomic>       // std::atomic: the setting, read once; the lock
#include <cstddef>      // std::size_t, std::ptrdiff_t
#include <cstdint>      // std::int64_t, std::uint32_t, std::uintptr_t
#include <cstdlib>      // std::getenv, std::malloc, std::free
#include <limits>       // std::numeric_limits
#include <new>          // operator new[], std::align_val_t, std::nothrow, std::launder
#include <string>       // std::string
#include <string_view>  // std::string_view
#include <thread>       // std::this_thread::yield
#include <type_traits>  // std::is_trivially_destructible_v

#include "checkedptr/detail/config.h"    // CHECKEDPTR_COLD, CHECKEDPTR_INLINE
#include "checkedptr/detail/seam.h"      // end_with_line: a refused setting
#include "checkedptr/detail/settings.h"  // setting_value, refusal
#include "checkedptr/detail/threads.h"   // threads, count_add

#if defined(CHECKEDPTR_HAS_ASAN)
#include <sanitizer/asan_interface.h>  // __asan_poison_memory_region
#endif
#if defined(CHECKEDPTR_HAS_VALGRIND)
#include <valgrind/memcheck.h>  // VALGRIND_MAKE_MEM_NOACCESS
#endif

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {

// Released storage: the allocation's first byte, its size, and the alignment it
// was allocated with (0 for the default one).
struct quarantined {
    void* base;
    std::size_t bytes;
    std::size_t align;
};

inline void give_back(const quarantined& q) noexcept {
    if (q.align != 0)
        ::operator delete[](q.base, std::align_val_t{q.align});
    else
        ::operator delete[](q.base);
}

// Under AddressSanitizer and valgrind's memcheck, storage in the quarantine is
// inaccessible, so that a raw pointer into it (one that data() handed out) is
// caught as after a free.
CHECKEDPTR_INLINE void poison(const quarantined& q, bool held) noexcept {
#if defined(CHECKEDPTR_HAS_ASAN)
    if (held)
        __asan_poison_memory_region(q.base, q.bytes);
    else
        __asan_unpoison_memory_region(q.base, q.bytes);
#endif
#if defined(CHECKEDPTR_HAS_VALGRIND)
    if (held)
        (void)VALGRIND_MAKE_MEM_NOACCESS(q.base, q.bytes);
    else
        (void)VALGRIND_MAKE_MEM_UNDEFINED(q.base, q.bytes);
#endif
    (void)q;
    (void)held;
}

// The bytes the quarantine holds when CHECKEDPTR_QUARANTINE is not set.
inline constexpr std::size_t default_quarantine = std::size_t{1} << 20;

// CHECKEDPTR_QUARANTINE, read once: a decimal byte count (0 included), or unset
// (or empty) for the default; anything else ends the process as the other
// settings do. Larger counts than memory can hold mean no limit.
inline std::atomic<std::size_t> quarantine_setting{0};
constexpr std::size_t quarantine_unread = 0;  // the setting is stored plus one

CHECKEDPTR_COLD inline std::size_t read_quarantine() {
    const std::string_view value = setting_value(setting::quarantine);
    std::size_t n = default_quarantine;
    if (!value.empty()) {
        if (const std::string line = refused(setting::quarantine); !line.empty()) {
            // Stored first, so that releases during the ending give back at once.
            quarantine_setting.store(1, std::memory_order_relaxed);
            end_with_line(line);
        }
        unsigned long long parsed = 0;
        static_cast<void>(decimal_count(value, parsed));
        constexpr std::size_t most = std::numeric_limits<std::size_t>::max() - 1;
        n = parsed > most ? most : static_cast<std::size_t>(parsed);
    }
    quarantine_setting.store(n + 1, std::memory_order_relaxed);
    return n;
}

inline std::size_t quarantine_limit() {
    const std::size_t s = quarantine_setting.load(std::memory_order_relaxed);
    return s != quarantine_unread ? s - 1 : read_quarantine();
}

// Released storage in the order of release, in a ring of records that the
// quarantine allocates with malloc, so that it takes nothing from the
// allocation functions a program may replace. It never reads or writes the
// bytes it holds. One quarantine serves every thread, in every mode, under a
// lock of its own: a bound on all the bytes held, whichever thread released
// them, and storage that outlives the thread that released it. The lock is
// held only to add or take a record, never while an element is destroyed or
// bytes are given back, and a release that holds nothing never takes it.
class quarantine {
public:
    // Takes q, and gives back the oldest storage beyond the limit; gives q back
    // at once when it alone is more than the limit, or the quarantine is closed
    // or cannot grow its ring.
    static void hold(const quarantined& q) {
        const std::size_t limit = quarantine_limit();
        if (q.bytes > limit || costOf(q) > limit) return give_back(q);
        keep(q, limit);
    }

    // Gives q back at once: for storage that no position can be left in. The
    // setting is read all the same, so that a refused one ends the process at
    // the same release as it would were q held.
    static void pass(const quarantined& q) {
        (void)quarantine_limit();
        give_back(q);
    }

    // Gives back everything held, oldest first, and from then on every release
    // at once: for the end of the process.
    static void close() noexcept {
        {
            const lock guard;
            the().closed = true;
        }
        quarantined oldest{};
        while (takeOldest(0, oldest)) give_back(oldest);
        const lock guard;
        state& s = the();
        std::free(s.ring);
        s.ring = nullptr;
        s.capacity = 0;
        s.first = 0;
    }

    // The held storage that address lies in, newest first; false when none
    // does (what has gone back to the allocator is no longer known). For the
    // description of a failure: a position left in storage a resize released.
    CHECKEDPTR_COLD static bool holding(std::uintptr_t address, quarantined& found) noexcept {
        const lock guard;
        const state& s = the();
        for (std::size_t i = s.count; i > 0; --i) {
            const quarantined& q = s.ring[(s.first + i - 1) & (s.capacity - 1)];
            const auto from = reinterpret_cast<std::uintptr_t>(q.base);
            if (address >= from && address - from < q.bytes) {
                found = q;
                return true;
            }
        }
        return false;
    }

    // The bytes held now, records included; for tests and measurements.
    static std::size_t held() {
        const lock guard;
        return the().held;
    }

private:
    struct state;
    static std::size_t costOf(const quarantined& q) noexcept { return q.bytes + sizeof(quarantined); }

    // Out of line, so that a release with the quarantine off stays short. One
    // lock for the record and the oldest ones it pushes out, which are given
    // back once it is let go; a release that pushes out more than a few (one
    // much larger than those before it) takes the rest one by one.
    CHECKEDPTR_NOINLINE static void keep(const quarantined& q, std::size_t limit) noexcept {
        constexpr std::size_t batch = 4;
        quarantined out[batch];
        std::size_t taken = 0;
        bool added = false;
        {
            const lock guard;
            state& s = the();
            added = add(s, q);
            while (taken < batch && take(s, limit, out[taken])) ++taken;
        }
        if (!added) give_back(q);
        for (std::size_t i = 0; i < taken; ++i) give_back(out[i]);
        if (taken < batch) return;
        quarantined oldest{};
        while (takeOldest(limit, oldest)) give_back(oldest);
    }
    static bool add(state& s, const quarantined& q) noexcept {
        if (s.closed || !s.reserve()) return false;
        s.ring[(s.first + s.count) & (s.capacity - 1)] = q;
        ++s.count;
        s.held += costOf(q);
        poison(q, true);
        return true;
    }
    // The oldest record, taken out while more than limit bytes are held.
    static bool take(state& s, std::size_t limit, quarantined& oldest) noexcept {
        if (s.held <= limit || s.count == 0) return false;
        oldest = s.ring[s.first];
        s.first = (s.first + 1) & (s.capacity - 1);
        --s.count;
        s.held -= costOf(oldest);
        poison(oldest, false);
        return true;
    }
    static bool takeOldest(std::size_t limit, quarantined& oldest) noexcept {
        const lock guard;
        return take(the(), limit, oldest);
    }

    struct state {
        quarantined* ring = nullptr;  // capacity records, a power of two
        std::size_t capacity = 0;
        std::size_t first = 0;  // the oldest record
        std::size_t count = 0;
        std::size_t held = 0;  // bytes, records included
        bool closed = false;

        // Room for one more record.
        bool reserve() noexcept {
            if (count < capacity) return true;
            const std::size_t grown = capacity ? 2 * capacity : 64;
            if (grown > std::numeric_limits<std::size_t>::max() / sizeof(quarantined)) return false;
            auto* const bigger = static_cast<quarantined*>(std::malloc(grown * sizeof(quarantined)));
            if (!bigger) return false;
            for (std::size_t i = 0; i < count; ++i) bigger[i] = ring[(first + i) & (capacity - 1)];
            std::free(ring);
            ring = bigger;
            capacity = grown;
            first = 0;
            return true;
        }
    };
    // Constant-initialised and never destroyed, so that a release from any
    // static destructor, before or after close(), finds it.
    static state& the() noexcept {
        static state s;
        return s;
    }

    // Held for a few dozen instructions at a time, on the release path: a
    // flag, cheaper than a mutex when no other thread holds it, and a waiter
    // yields its processor. Constant-initialised and never destroyed.
    static std::atomic<bool>& locked() noexcept {
        static std::atomic<bool> flag{false};
        return flag;
    }
    struct lock {
        lock() noexcept {
            while (locked().exchange(true, std::memory_order_acquire))
                while (locked().load(std::memory_order_relaxed)) std::this_thread::yield();
        }
        ~lock() { locked().store(false, std::memory_order_release); }
        lock(const lock&) = delete;
        lock& operator=(const lock&) = delete;
    };
};

// Empties the quarantine when static objects are destroyed.
struct quarantine_at_exit {
    quarantine_at_exit() = default;
    ~quarantine_at_exit() { quarantine::close(); }
    quarantine_at_exit(const quarantine_at_exit&) = delete;
    quarantine_at_exit& operator=(const quarantine_at_exit&) = delete;
};
inline const quarantine_at_exit emptying_at_exit;

// The element storage of blocks of T. Storage of a type with a destructor starts
// with its element count, as the storage of new T[n] does, so that the teardown
// queue can destroy it from its address alone.
template <class T>
struct storage {
    static constexpr bool counted = !std::is_trivially_destructible_v<T>;
    static constexpr std::size_t head =
        !counted ? 0 : (alignof(T) > sizeof(std::size_t) ? alignof(T) : sizeof(std::size_t));
    static constexpr std::size_t align = alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__ ? alignof(T) : 0;

    // n elements in bytes, in a wide type: a block's byte size need not fit in an int.
    static std::int64_t bytes(int n) noexcept {
        return static_cast<std::int64_t>(n) * static_cast<std::int64_t>(sizeof(T));
    }
    // Adds bytes to a byte counter, wrapping at the width of int as the counters
    // always have.
    static void charge(int& counter, std::int64_t bytes) noexcept {
        if constexpr (threads)
            count_add(counter, static_cast<int>(static_cast<std::uint32_t>(bytes)));
        else
            counter = static_cast<int>(static_cast<std::int64_t>(counter) + bytes);
    }

    // n value-initialised elements (scalars read as 0), built first to last; null
    // when the bytes cannot be had. If a constructor throws, the elements built
    // go again, last first, the bytes are given back, and the exception passes on.
    // The first element is never at the address avoid (0 for any).
    static T* make(std::size_t n, std::uintptr_t avoid = 0) {
        // No object can be larger than this; refusing bigger counts keeps the
        // byte size from overflowing.
        constexpr std::size_t most =
            (static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()) - head) / sizeof(T);
        if (n > most) return nullptr;
        T* first = allocate(n);
        if (first && reinterpret_cast<std::uintptr_t>(first) == avoid) first = elsewhere(first, n);
        if (!first) return nullptr;
        struct Undo {
            T* first;
            std::size_t built;
            ~Undo() {
                if (!first) return;
                destroy(first, built);
                give_back(recordOf(first, built));
            }
        } undo{first, 0};
        for (; undo.built < n; ++undo.built) ::new (static_cast<void*>(first + undo.built)) T();
        undo.first = nullptr;
        return first;
    }

    // One element, the result of make(); null when the bytes cannot be had. If
    // make() throws, the bytes are given back and the exception passes on.
    template <class Make>
    static T* make_one(Make make) {
        T* const first = allocate(1);
        if (!first) return nullptr;
        struct Undo {
            T* first;
            ~Undo() {
                if (first) give_back(recordOf(first, 1));
            }
        } undo{first};
        ::new (static_cast<void*>(first)) T(make());
        undo.first = nullptr;
        return first;
    }

    // Destroys the n elements at first, last first, then quarantines their bytes.
    // The elements' destructors may release further storage.
    static void release(T* first, std::size_t n) noexcept {
        if (!first) return;
        destroy(first, n);
        quarantine::hold(recordOf(first, n));
    }
    // Destroys the n elements at first, whose bytes belong to something else
    // (a block object's allocation) and are no longer theirs. They are not made
    // inaccessible to the sanitizers: they go back with the block object's
    // bytes, whose allocation does not say that it held them, and poisoned bytes
    // would reach the next owner of that memory (a program's own allocator).
    static void vacate(T* first, std::size_t n) noexcept { destroy(first, n); }
    // vacate() of one element, for the teardown queue.
    static void vacate_queued(void* first) noexcept { vacate(static_cast<T*>(first), 1); }
    // release() without the quarantine, for storage that no position can be left
    // in: that of a block no pointer refers to any more, or that its only pointer
    // moves off. The bytes go back at once, so that a program which makes and
    // drops blocks keeps reusing the same memory, as with new and delete.
    static void discard(T* first, std::size_t n) noexcept {
        if (!first) return;
        destroy(first, n);
        quarantine::pass(recordOf(first, n));
    }
    // release() where stale positions may be left in the storage (held), else
    // discard().
    static void release(T* first, std::size_t n, bool held) noexcept {
        if (held)
            release(first, n);
        else
            discard(first, n);
    }
    // release(first, n, Held) for storage that says its own count: the teardown
    // queue's.
    template <bool Held>
    static void release_queued(void* first) noexcept {
        static_assert(counted, "only storage whose elements have destructors is queued");
        // A block disposed of before it died queues no storage.
        if (!first) return;
        T* const elements = static_cast<T*>(first);
        release(elements, countOf(elements), Held);
    }

    // Whether address lies in storage of T that the quarantine holds: its first
    // element's address and its element count.
    CHECKEDPTR_COLD static bool released(std::uintptr_t address, std::uintptr_t& first,
                                         std::size_t& n) noexcept {
        quarantined q{};
        if (!quarantine::holding(address, q)) return false;
        first = reinterpret_cast<std::uintptr_t>(q.base) + head;
        n = (q.bytes - head) / sizeof(T);
        return true;
    }

private:
    static T* allocate(std::size_t n) noexcept {
        const std::size_t total = head + n * sizeof(T);
        void* base = nullptr;
        if constexpr (align != 0)
            base = ::operator new[](total, std::align_val_t{align}, std::nothrow);
        else
            base = ::operator new[](total, std::nothrow);
        if (!base) return nullptr;
        // What the allocator hands out is addressable, even where a replaced one
        // reuses bytes that the quarantine still holds.
        poison({base, total, align}, false);
        auto* const bytes = static_cast<unsigned char*>(base);
        if constexpr (counted) ::new (static_cast<void*>(bytes)) std::size_t(n);
        return reinterpret_cast<T*>(bytes + head);
    }
    // Storage for n elements at another address than first's, which goes back.
    CHECKEDPTR_COLD static T* elsewhere(T* first, std::size_t n) noexcept {
        T* const other = allocate(n);
        give_back(recordOf(first, n));
        return other;
    }
    static void destroy(T* first, std::size_t n) noexcept {
        if constexpr (!std::is_trivially_destructible_v<T>) {
            for (std::size_t i = n; i > 0;) first[--i].~T();
        }
    }
    static unsigned char* baseOf(T* first) noexcept { return reinterpret_cast<unsigned char*>(first) - head; }
    static std::size_t countOf(T* first) noexcept {
        return *std::launder(reinterpret_cast<std::size_t*>(baseOf(first)));
    }
    static quarantined recordOf(T* first, std::size_t n) noexcept {
        return {baseOf(first), head + n * sizeof(T), align};
    }
};

}  // namespace detail
}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

#endif  // CHECKEDPTR_STORAGE_H
