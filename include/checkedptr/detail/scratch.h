// checkedptr: the stand-in storage that a failed data() hands back, so that the
// C call it feeds completes harmlessly instead of crashing on a null pointer.
#ifndef CHECKEDPTR_SCRATCH_H
#define CHECKEDPTR_SCRATCH_H

#include <climits>      // INT_MAX
#include <cstddef>      // std::size_t, std::max_align_t
#include <cstdint>      // PTRDIFF_MAX
#include <cstdlib>      // std::calloc, std::free
#include <cstring>      // std::memset
#include <new>          // std::nothrow, placement new
#include <type_traits>  // std::remove_const_t, std::is_trivial_v

#include "checkedptr/detail/config.h"   // CHECKEDPTR_COLD, CHECKEDPTR_THREAD_LOCAL
#include "checkedptr/detail/storage.h"  // the elements of a stand-in that is not plain memory
#include "checkedptr/detail/threads.h"  // immortal

#if defined(CHECKEDPTR_THREADS)
#include <mutex>  // std::mutex, std::lock_guard
#endif

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {

// Who asked for a stand-in: the pointer object, its block and position, and
// the count. The same request twice in a row gets the same region, so that
// data(p, n) and data(p, n) + n bound one range.
struct stand_in_request {
    const void* object;
    const void* block;
    const void* position;
    std::size_t n;
    bool operator==(const stand_in_request& o) const noexcept {
        return object == o.object && block == o.block && position == o.position && n == o.n;
    }
};

// Per element type, and per thread in the threads mode: a region of elements
// that belongs to no block. Like the dummy element, writes into it go nowhere
// that matters, and each time it is handed out the elements asked for read as
// value-initialised. It grows when more is asked; an outgrown region is kept,
// and none is ever freed, so that a raw pointer into one stays valid as long as
// any of the program's code runs, its exit-time destructors included. Two
// regions take turns, so that the two failed data() of one memcpy get storage
// that does not overlap, but for a request that repeats the one before it.
template <class T>
class scratch {
    using E = std::remove_const_t<T>;
    // calloc's pages need no touching to be zero, so a large request costs
    // nothing until it is written.
    static constexpr bool plain = std::is_trivial_v<E> && alignof(E) <= alignof(std::max_align_t);

    struct region {
        region* older;
        E* elements;
        std::size_t size;
    };
    // Trivially destructible, so that it outlives every destructor that may ask.
    struct state {
        region* newest[2] = {nullptr, nullptr};  // each turn's, most recent first
        int turn = 0;
        stand_in_request last{};  // the request the other turn served last
    };
    static state& mine() noexcept {
        static CHECKEDPTR_THREAD_LOCAL state s;
        return s;
    }
#if defined(CHECKEDPTR_THREADS)
    // A thread's regions, when it ends, join one list for the process, never
    // freed, so that a raw pointer that it handed on stays valid.
    struct kept {
        region* newest = nullptr;
    };
    struct kept_lock : std::mutex {};
    static kept& all() noexcept {
        static kept k;
        return k;
    }
    struct leaving {
        leaving() = default;
        ~leaving() {
            state& s = mine();
            const std::lock_guard<std::mutex> lock(immortal<kept_lock>());
            for (region*& newest : s.newest) {
                while (region* const r = newest) {
                    newest = r->older;
                    r->older = all().newest;
                    all().newest = r;
                }
            }
        }
        leaving(const leaving&) = delete;
        leaving& operator=(const leaving&) = delete;
    };
#endif

    static E* allocate(std::size_t n) noexcept {
        if constexpr (plain)
            return static_cast<E*>(std::calloc(n, sizeof(E)));
        else
            return storage<E>::make(n);
    }
    static void clear(region* r, std::size_t n) noexcept {
        if constexpr (plain) {
            std::memset(static_cast<void*>(r->elements), 0, n * sizeof(E));
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                r->elements[i].~E();
                ::new (static_cast<void*>(r->elements + i)) E();
            }
        }
    }

public:
    // No block holds more than INT_MAX elements, and no stand-in does either.
    static constexpr std::size_t most =
        static_cast<std::size_t>(INT_MAX) < static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(E)
            ? static_cast<std::size_t>(INT_MAX)
            : static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(E);

    // At least request.n elements (at least one), value-initialised, or nullptr
    // when they cannot be had.
    CHECKEDPTR_COLD static E* get(stand_in_request request) noexcept {
        std::size_t n = request.n == 0 ? 1 : request.n;
        if (n > most) return nullptr;
        state& s = mine();
#if defined(CHECKEDPTR_THREADS)
        [[maybe_unused]] static thread_local const leaving l;
#endif
        // The same request again: the region that served it, cleared again.
        if (region* const r = s.newest[s.turn ^ 1]; r && s.last == request && r->size >= n) {
            clear(r, n);
            return r->elements;
        }
        region*& newest = s.newest[s.turn];
        s.turn ^= 1;
        s.last = request;
        if (region* const r = newest; r && r->size >= n) {
            clear(r, n);
            return r->elements;
        }
        // Doubled, so that a growing request allocates a logarithmic number of times.
        const std::size_t grown = newest && newest->size <= most / 2 ? 2 * newest->size : 0;
        const std::size_t size = grown > n ? grown : n;
        region* const r = ::new (std::nothrow) region{newest, nullptr, size};
        if (!r) return nullptr;
        r->elements = allocate(size);
        if (!r->elements) {
            delete r;
            return nullptr;
        }
        newest = r;
        return r->elements;
    }
};

}  // namespace detail
}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

#endif  // CHECKEDPTR_SCRATCH_H
