// checkedptr: the CHECKEDPTR_THREADS mode, in which pointers that share blocks
// may be copied, assigned, moved and destroyed from any number of threads.
//
// Define CHECKEDPTR_THREADS (to anything) before the first include, the same in
// every translation unit of a program (config.h refuses a mix at link time). Without it the counts
// compile to plain ones, as the pointers of one block belong to one thread; the library's own
// process-wide state (the lock below) is safe for threads in every mode.
#ifndef CHECKEDPTR_THREADS_H
#define CHECKEDPTR_THREADS_H

#include "checkedptr/detail/config.h"  // threads, CHECKEDPTR_THREAD_LOCAL

#include <mutex>  // std::recursive_mutex
#include <new>    // placement new

#if defined(CHECKEDPTR_THREADS)
#if !defined(__GNUC__) && !defined(__clang__)
#include <atomic>  // std::atomic_ref
#if !defined(__cpp_lib_atomic_ref)
#error "CHECKEDPTR_THREADS needs g++, clang++ or std::atomic_ref (C++20)"
#endif
#endif
#endif

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {

// Reference counts and byte counters stay plain ints, so that code reading one
// as an int still compiles; in the threads mode they change through atomic
// operations on that int. A count going up needs no ordering; one going down
// orders the holder's last use of the block before the block's destruction.
inline void count_up(int& n) noexcept {
    if constexpr (threads) {
#if defined(__GNUC__) || defined(__clang__)
        __atomic_fetch_add(&n, 1, __ATOMIC_RELAXED);
#elif defined(CHECKEDPTR_THREADS)
        std::atomic_ref<int>(n).fetch_add(1, std::memory_order_relaxed);
#endif
    } else {
        ++n;
    }
}

// Yields the count after the decrement.
inline int count_down(int& n) noexcept {
    if constexpr (threads) {
#if defined(__GNUC__) || defined(__clang__)
        return __atomic_sub_fetch(&n, 1, __ATOMIC_ACQ_REL);
#elif defined(CHECKEDPTR_THREADS)
        return std::atomic_ref<int>(n).fetch_sub(1, std::memory_order_acq_rel) - 1;
#endif
    } else {
        return --n;
    }
}

// Adds d, wrapping at the width of int as the counters always have.
inline void count_add(int& n, int d) noexcept {
    if constexpr (threads) {
#if defined(__GNUC__) || defined(__clang__)
        __atomic_fetch_add(&n, d, __ATOMIC_RELAXED);
#elif defined(CHECKEDPTR_THREADS)
        std::atomic_ref<int>(n).fetch_add(d, std::memory_order_relaxed);
#endif
    } else {
        n = static_cast<int>(static_cast<unsigned>(n) + static_cast<unsigned>(d));
    }
}

// A word that another thread may read while it changes (a count, a range
// handle's fields): in the threads mode it is read and written as a relaxed
// atomic, so that the look at it is no data race; the order of the program's
// own synchronisation is all a reader needs. Plain otherwise.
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

inline int count_read(const int& n) noexcept { return word_read(n); }

// One M for the process, made at first use and never destroyed, so that code
// running at exit can still take it.
template <class M>
M& immortal() {
    alignas(M) static unsigned char bytes[sizeof(M)];
    static M* const m = ::new (static_cast<void*>(bytes)) M;
    return *m;
}

// Held while the library writes a line, while a violation is handled and while
// its process-wide state changes, in every mode: threads that share no block
// still share that state. Only cold paths take it. Never destroyed, so that code
// running at exit can still take it; recursive, since a handler may print
// through the library and fail again.
inline std::recursive_mutex& library_mutex() { return immortal<std::recursive_mutex>(); }

// How many guards of this thread hold the mutex now.
inline thread_local int library_holds = 0;

class library_guard {
public:
    library_guard() {
        library_mutex().lock();
        ++library_holds;
    }
    ~library_guard() {
        --library_holds;
        library_mutex().unlock();
    }
    library_guard(const library_guard&) = delete;
    library_guard& operator=(const library_guard&) = delete;
};

// Lets go of the mutex, however many guards of this thread hold it, just before
// the thread ends the process: exit-time code (a static destructor that joins a
// worker which uses the library) must not wait for it for ever. The guards are
// never destroyed, as ending the process does not unwind their frames.
inline void release_library() noexcept {
    for (; library_holds > 0; --library_holds) library_mutex().unlock();
}

}  // namespace detail
}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

#endif  // CHECKEDPTR_THREADS_H
