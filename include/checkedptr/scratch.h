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

#include "checkedptr/config.h"   // CHECKEDPTR_COLD, CHECKEDPTR_THREAD_LOCAL
#include "checkedptr/storage.h"  // the elements of a stand-in that is not plain memory

namespace checkedptr::detail {

// Per element type, and per thread in the threads mode: a region of elements
// that belongs to no block. Like the dummy element, writes into it go nowhere
// that matters, and each time it is handed out the elements asked for read as
// value-initialised. It grows when more is asked; an outgrown region is kept
// until the thread (or the process) ends, so that a raw pointer into it stays
// valid as long as the program's own code runs. Two regions take turns, so that
// the two failed data() of one memcpy get storage that does not overlap.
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
        bool reaped = false;  // the regions are gone; later ones are kept for good
    };
    static state& mine() noexcept {
        static CHECKEDPTR_THREAD_LOCAL state s;
        return s;
    }
    struct reaper {
        reaper() = default;
        ~reaper() {
            state& s = mine();
            for (region*& newest : s.newest) {
                for (region* r = newest; r;) {
                    region* const older = r->older;
                    release(r->elements, r->size);
                    delete r;
                    r = older;
                }
                newest = nullptr;
            }
            s.reaped = true;
        }
        reaper(const reaper&) = delete;
        reaper& operator=(const reaper&) = delete;
    };

    static E* allocate(std::size_t n) noexcept {
        if constexpr (plain)
            return static_cast<E*>(std::calloc(n, sizeof(E)));
        else
            return storage<E>::make(n);
    }
    static void release(E* elements, std::size_t n) noexcept {
        if constexpr (plain)
            std::free(elements);
        else
            storage<E>::release(elements, n);
    }

public:
    // No block holds more than INT_MAX elements, and no stand-in does either.
    static constexpr std::size_t most =
        static_cast<std::size_t>(INT_MAX) < static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(E)
            ? static_cast<std::size_t>(INT_MAX)
            : static_cast<std::size_t>(PTRDIFF_MAX) / sizeof(E);

    // At least n elements (at least one), value-initialised, or nullptr when
    // they cannot be had.
    CHECKEDPTR_COLD static E* get(std::size_t n) noexcept {
        if (n == 0) n = 1;
        if (n > most) return nullptr;
        state& s = mine();
        if (!s.reaped) {
            static CHECKEDPTR_THREAD_LOCAL const reaper r;
            (void)r;
        }
        region*& newest = s.newest[s.turn];
        s.turn ^= 1;
        if (region* const r = newest; r && r->size >= n) {
            if constexpr (plain) {
                std::memset(static_cast<void*>(r->elements), 0, n * sizeof(E));
            } else {
                for (std::size_t i = 0; i < n; ++i) {
                    r->elements[i].~E();
                    ::new (static_cast<void*>(r->elements + i)) E();
                }
            }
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

}  // namespace checkedptr::detail

#endif  // CHECKEDPTR_SCRATCH_H
