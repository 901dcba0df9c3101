// checkedptr: the dummy element that a failed access yields instead of memory.
//
// Each accessor of ptr<T> has its own (the by-reference one a writable T, the
// by-value ones a const T), shared by every ptr<T>, so that a failed access
// never touches the block and the caller's write lands somewhere harmless.
#ifndef CHECKEDPTR_DUMMY_H
#define CHECKEDPTR_DUMMY_H

#include <atomic>       // std::atomic: whether a dummy is gone, the kept dummies
#include <new>          // placement new
#include <type_traits>  // std::is_same_v, std::is_trivially_destructible_v, std::conditional_t

#include "checkedptr/detail/config.h"  // CHECKEDPTR_INLINE, threads

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {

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

}  // namespace detail
}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

#endif  // CHECKEDPTR_DUMMY_H
