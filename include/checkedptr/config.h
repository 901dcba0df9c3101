// checkedptr: what the library's headers know about the compiler, the platform
// and the build's modes, in one place.
//
// The modes are chosen by the user, before the first include and the same in
// every translation unit: CHECKEDPTR_THREADS (threads.h) and
// CHECKEDPTR_FAIL_FAST (violation.h). Everything else here is derived.
//
// Policy: every macro the library defines for itself is defined here, once, and
// never undefined. They all begin with CHECKEDPTR_, so they meet no other
// name; and since each header is guarded, a macro undefined at the end of one
// header would stay undefined for a header included after it (range.h, say).
// Constants that code can test with if constexpr are constants, not macros.
#ifndef CHECKEDPTR_CONFIG_H
#define CHECKEDPTR_CONFIG_H

#if defined(__GNUC__) || defined(__clang__)
// Failure paths: out of line and laid out away from the checks that call them.
#define CHECKEDPTR_COLD __attribute__((cold, noinline))
#define CHECKEDPTR_LIKELY(x) __builtin_expect(!!(x), 1)
#define CHECKEDPTR_INLINE __attribute__((always_inline)) inline
#define CHECKEDPTR_NOINLINE __attribute__((noinline))
#define CHECKEDPTR_RETURN_ADDRESS() __builtin_return_address(0)
#else
#define CHECKEDPTR_COLD
#define CHECKEDPTR_LIKELY(x) (x)
#define CHECKEDPTR_INLINE inline
#define CHECKEDPTR_NOINLINE
#define CHECKEDPTR_RETURN_ADDRESS() nullptr
#endif

// g++ guesses the dynamic type behind a virtual call and inlines for it; clang
// does not, so operator* makes that guess for it (type information required).
#if defined(__clang__) && defined(__GXX_RTTI)
#define CHECKEDPTR_GUESS_TYPE 1
#else
#define CHECKEDPTR_GUESS_TYPE 0
#endif

// What the symbolizer (symbolizer.h) can use to name a code address.
#if defined(__has_include)
#if __has_include(<dlfcn.h>)
#define CHECKEDPTR_HAS_DLADDR 1  // the module that holds a code address
#endif
#if __has_include(<execinfo.h>)
#define CHECKEDPTR_HAS_BACKTRACE 1  // the frames above the failing access
#endif
#if defined(__GLIBC__) && __has_include(<link.h>) && __has_include(<unistd.h>)
#define CHECKEDPTR_HAS_LINK_MAP 1  // a module's load bias, the main program's path
#endif
#endif
// Whether AddressSanitizer instruments this build: the quarantine then marks
// the storage it holds as unaddressable (storage.h).
#if defined(__SANITIZE_ADDRESS__)
#define CHECKEDPTR_HAS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CHECKEDPTR_HAS_ASAN 1
#endif
#endif
// Under C++20, whether checkedptr::range can be a std::ranges view (range.h).
#if __cplusplus >= 202002L && defined(__has_include)
#if __has_include(<ranges>)
#define CHECKEDPTR_HAS_RANGES 1
#endif
#endif

// In a fail-fast build a failed check never comes back, so that the accessor's
// fast path need not reload the pointer and its block after it.
#if defined(CHECKEDPTR_FAIL_FAST)
#define CHECKEDPTR_FAILURE_ENDS [[noreturn]]
#else
#define CHECKEDPTR_FAILURE_ENDS
#endif

// Per-thread library state in the threads mode, one instance otherwise.
#if defined(CHECKEDPTR_THREADS)
#define CHECKEDPTR_THREAD_LOCAL thread_local
#else
#define CHECKEDPTR_THREAD_LOCAL
#endif
// The section group that tells the modes apart at link time (threads.h).
#if defined(CHECKEDPTR_THREADS)
#define CHECKEDPTR_MODE_GROUP "checkedptr_mode_threads"
#else
#define CHECKEDPTR_MODE_GROUP "checkedptr_mode_single"
#endif

namespace checkedptr {

// Whether this build ends the process at every violation (CHECKEDPTR_FAIL_FAST).
#if defined(CHECKEDPTR_FAIL_FAST)
inline constexpr bool fail_fast = true;
#else
inline constexpr bool fail_fast = false;
#endif

namespace detail {
// Whether pointers may be shared between threads (CHECKEDPTR_THREADS).
#if defined(CHECKEDPTR_THREADS)
inline constexpr bool threads = true;
#else
inline constexpr bool threads = false;
#endif
}  // namespace detail

}  // namespace checkedptr

#endif  // CHECKEDPTR_CONFIG_H
