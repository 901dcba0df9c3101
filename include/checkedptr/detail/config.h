// checkedptr: the macros the library's headers derive from the compiler, the
// platform and the build's modes.
//
// The modes are chosen by the user, before the first include and the same in
// every translation unit (on ELF targets a mix fails to link, see below):
// CHECKEDPTR_THREADS (threads.h) and CHECKEDPTR_FAIL_FAST (violation.h).
// Everything else here is derived. A test that only picks the spelling of one
// header's own code stays in that header: __int128 (integers.h), the GNU atomic
// builtins and std::atomic_ref (threads.h), the GNU spelling of a signature
// (violation.h), the warning pragmas around make_ptr's construction (make.h) and
// the C library's posix_spawn_file_actions_addclosefrom_np (resolver.h).
//
// Policy: every macro the library defines for itself is defined here, once, and
// never undefined, but for the version (version.h, which CMake reads). They all
// begin with CHECKEDPTR_, so they meet no other name; and since each header is
// guarded, a macro undefined at the end of one header would stay undefined for a
// header included after it (range.h, say).
// Constants that code can test with if constexpr are constants, not macros.
#ifndef CHECKEDPTR_CONFIG_H
#define CHECKEDPTR_CONFIG_H

// One clear message below C++17, and nothing after it: a missing header ends
// the compilation where #error alone would let hundreds of errors follow.
#if __cplusplus < 201703L
#error "checkedptr needs C++17 or later (-std=c++17)"
#include <checkedptr/stops-here-below-cxx17>
#endif

// The mode is on when the macro is defined, whatever its value: so 0, which
// looks like off, is refused. Defined as nothing or as 1 (-DCHECKEDPTR_FAIL_FAST)
// passes; the first test holds for an empty definition only.
#if defined(CHECKEDPTR_FAIL_FAST)
#if !(~(~CHECKEDPTR_FAIL_FAST + 0) == 0 && ~(~CHECKEDPTR_FAIL_FAST + 1) == 1) && \
    (CHECKEDPTR_FAIL_FAST + 0) == 0
#error "CHECKEDPTR_FAIL_FAST is on when defined, whatever its value: to leave the mode off, do not define it"
#endif
#endif

#if defined(__GNUC__) || defined(__clang__)
// Failure paths: out of line and laid out away from the checks that call them,
// under names of the mode's own (see CHECKEDPTR_MODE_TAG_NAME below); the same
// without the tag for a function whose parameters already name the mode.
#define CHECKEDPTR_COLD __attribute__((cold, noinline, abi_tag(CHECKEDPTR_MODE_TAG_NAME)))
#define CHECKEDPTR_COLD_UNTAGGED __attribute__((cold, noinline))
// The same on a declaration of the report wing's (detail/seam.h), which is
// never inline (below, CHECKEDPTR_WING_INLINE); its definition says noinline.
#define CHECKEDPTR_COLD_DECLARED __attribute__((cold, abi_tag(CHECKEDPTR_MODE_TAG_NAME)))
#define CHECKEDPTR_COLD_UNTAGGED_DECLARED __attribute__((cold))
// The tag again where such a member is defined outside its class: clang++
// takes it from the definition.
#define CHECKEDPTR_MODE_TAG __attribute__((abi_tag(CHECKEDPTR_MODE_TAG_NAME)))
#define CHECKEDPTR_LIKELY(x) __builtin_expect(!!(x), 1)
#define CHECKEDPTR_INLINE __attribute__((always_inline)) inline
// Inlined by force in an unoptimised build only, where a call's return address
// must lie in its caller's code; an optimising compiler keeps its own choice.
#if defined(__OPTIMIZE__)
#define CHECKEDPTR_INLINE_UNOPTIMISED inline
#else
#define CHECKEDPTR_INLINE_UNOPTIMISED __attribute__((always_inline)) inline
#endif
#define CHECKEDPTR_NOINLINE __attribute__((noinline, abi_tag(CHECKEDPTR_MODE_TAG_NAME)))
#define CHECKEDPTR_RETURN_ADDRESS() __builtin_return_address(0)
// A cold call that yields its argument, never null, so that the caller keeps
// what a plain test of the argument would have taught it.
#define CHECKEDPTR_RETURNS_NONNULL __attribute__((returns_nonnull))
// A function that reads words of memory as a leak checker does, whatever they
// hold: the stack's between its frames among them.
#define CHECKEDPTR_SCANS_MEMORY __attribute__((no_sanitize("address"), noinline))
#else
#define CHECKEDPTR_COLD
#define CHECKEDPTR_COLD_UNTAGGED
#define CHECKEDPTR_COLD_DECLARED
#define CHECKEDPTR_COLD_UNTAGGED_DECLARED
#define CHECKEDPTR_MODE_TAG
#define CHECKEDPTR_LIKELY(x) (x)
#define CHECKEDPTR_INLINE inline
#define CHECKEDPTR_INLINE_UNOPTIMISED inline
#define CHECKEDPTR_NOINLINE
#define CHECKEDPTR_RETURN_ADDRESS() nullptr
#define CHECKEDPTR_RETURNS_NONNULL
#define CHECKEDPTR_SCANS_MEMORY
#endif

// g++ guesses the dynamic type behind a virtual call and inlines for it; clang
// does not, so operator* makes that guess for it (type information required).
#if defined(__clang__) && defined(__GXX_RTTI)
#define CHECKEDPTR_GUESS_TYPE 1
#else
#define CHECKEDPTR_GUESS_TYPE 0
#endif

// What the symbolizer (symbolizer.h) can use to name a code address. On Linux
// the system calls are made through system.h, without the headers that
// declare them.
#if defined(__has_include)
#if __has_include(<dlfcn.h>)
#define CHECKEDPTR_HAS_DLADDR 1  // the module that holds a code address
#endif
#if defined(__GLIBC__) && defined(__linux__)
#define CHECKEDPTR_HAS_BACKTRACE 1  // the frames above the failing access
#elif __has_include(<execinfo.h>)
#define CHECKEDPTR_HAS_BACKTRACE 1
#define CHECKEDPTR_BACKTRACE_HEADER 1  // declared by <execinfo.h>, not system.h
#endif
#if defined(__linux__) && __has_include(<unistd.h>)
#define CHECKEDPTR_HAS_POSIX_IO 1  // CHECKEDPTR_LOG's descriptor (log.h), by system calls (system.h)
#endif
#if defined(__GLIBC__) && defined(__linux__)
#define CHECKEDPTR_HAS_AUXV 1  // the main program's entry point; whether it runs setuid or setgid
#if defined(CHECKEDPTR_HAS_DLADDR)
#define CHECKEDPTR_HAS_LINK_MAP 1  // a module's load bias, the main program's path
#endif
#endif
#if defined(__linux__) && defined(_GNU_SOURCE) && __has_include(<unistd.h>)
#define CHECKEDPTR_HAS_SPAWN 1  // a symbolizer program in a child process (resolver.h)
#endif
#if defined(__GLIBC__) && __has_include(<pthread.h>) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
#define CHECKEDPTR_HAS_STACK_BOUNDS 1  // the exiting thread's stack, in libc itself (origins.h)
#endif
#endif
// Whether an exit handler is told the status the process ends with, so that
// CHECKEDPTR_EXIT_CODE can keep a status the program chose (summary.h).
#if defined(__GLIBC__)
#define CHECKEDPTR_HAS_ON_EXIT 1
#endif
// Whether a function can run before the program's static constructors, so that
// the exit handler of summary.h comes after every exit handler and static
// destructor of the program's own.
#if defined(__GNUC__) || defined(__clang__)
#define CHECKEDPTR_EARLY_CONSTRUCTOR [[gnu::constructor(101)]]
#endif
// Whether this file is built for an ELF executable, whose pre-initialisation
// functions run before any shared library's constructors: an exit handler
// registered there runs after the static destructors of every module (summary.h).
// A shared library may not have them.
#if defined(CHECKEDPTR_HAS_ON_EXIT) && defined(__ELF__) && (!defined(__PIC__) || defined(__PIE__))
#define CHECKEDPTR_PREINIT [[gnu::section(".preinit_array"), gnu::used]]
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
// Whether ThreadSanitizer instruments this build: its clone() treats every
// child as a fork, so the symbolizer's is started by the C library's (resolver.h).
#if defined(__SANITIZE_THREAD__)
#define CHECKEDPTR_HAS_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CHECKEDPTR_HAS_TSAN 1
#endif
#endif
// What the symbolizer's child runs before its exec is not instrumented: it runs
// in the program's memory, where a sanitizer's bookkeeping is the program's.
#if defined(__clang__)
#define CHECKEDPTR_UNSANITIZED [[clang::no_sanitize("address", "thread")]]
#elif defined(__GNUC__)
#define CHECKEDPTR_UNSANITIZED [[gnu::no_sanitize("address", "thread")]]
#else
#define CHECKEDPTR_UNSANITIZED
#endif
// Whether valgrind's client requests are wanted (CHECKEDPTR_VALGRIND, with
// <valgrind/memcheck.h> installed): the quarantine then marks the storage it
// holds as inaccessible to memcheck too (storage.h). Outside valgrind they cost
// a few instructions on the release path.
#if defined(CHECKEDPTR_VALGRIND)
#if !__has_include(<valgrind/memcheck.h>)
#error "CHECKEDPTR_VALGRIND needs <valgrind/memcheck.h> (Debian: valgrind)"
#endif
#define CHECKEDPTR_HAS_VALGRIND 1
#endif
// Whether the gdb printers go into the program's .debug_gdb_scripts section
// (printers.h): an ELF target and an assembler that takes GNU directives.
#if defined(__ELF__) && (defined(__GNUC__) || defined(__clang__))
#define CHECKEDPTR_GDB_SCRIPT 1
#else
#define CHECKEDPTR_GDB_SCRIPT 0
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

// State that each module (the program, each shared library) keeps for itself,
// whatever the visibility of the rest.
#if defined(__GNUC__) || defined(__clang__)
#define CHECKEDPTR_MODULE_LOCAL __attribute__((visibility("hidden")))
#else
#define CHECKEDPTR_MODULE_LOCAL
#endif

// Per-thread library state in the threads mode, one instance otherwise.
#if defined(CHECKEDPTR_THREADS)
#define CHECKEDPTR_THREAD_LOCAL thread_local
#else
#define CHECKEDPTR_THREAD_LOCAL
#endif
// The section group that tells the modes apart at link time (below): one per
// combination of the mode macros that change the code the headers compile to.
#if defined(CHECKEDPTR_COMPILED_ONCE)
#define CHECKEDPTR_MODE_ONCE "_once"
#else
#define CHECKEDPTR_MODE_ONCE ""
#endif
#if defined(CHECKEDPTR_THREADS) && defined(CHECKEDPTR_FAIL_FAST)
#define CHECKEDPTR_MODE_GROUP "checkedptr_mode_threads_fail_fast" CHECKEDPTR_MODE_ONCE
#define CHECKEDPTR_MODE_MARK mode_threads_fail_fast
#elif defined(CHECKEDPTR_THREADS)
#define CHECKEDPTR_MODE_GROUP "checkedptr_mode_threads" CHECKEDPTR_MODE_ONCE
#define CHECKEDPTR_MODE_MARK mode_threads
#elif defined(CHECKEDPTR_FAIL_FAST)
#define CHECKEDPTR_MODE_GROUP "checkedptr_mode_fail_fast" CHECKEDPTR_MODE_ONCE
#define CHECKEDPTR_MODE_MARK mode_fail_fast
#else
#define CHECKEDPTR_MODE_GROUP "checkedptr_mode_plain" CHECKEDPTR_MODE_ONCE
#define CHECKEDPTR_MODE_MARK mode_plain
#endif

// Each mode's names are its own, so that modules of two modes (a program and
// a shared library) do not bind to each other's copies of the library's
// functions, and each keeps its mode: everything in checkedptr lies in an
// inline namespace named after the mode, and the out-of-line functions of ptr,
// sptr and RCobj (the failure paths, which a fail-fast build takes for the end)
// carry the mode as an ABI tag. Neither shows in the names a user writes, nor in
// the element types the library prints. The classes themselves keep one name in
// every mode, so that stacks and debuggers show ptr<int>.
// With CHECKEDPTR_COMPILED_ONCE the report wing is compiled in one file of the
// program (CHECKEDPTR_DEFINE_ONCE) and the others see its declarations alone:
// the mode's names end in _once, so that a file of the other kind in the same
// program binds to none of them.
#if defined(CHECKEDPTR_COMPILED_ONCE)
#if defined(CHECKEDPTR_THREADS) && defined(CHECKEDPTR_FAIL_FAST)
#define CHECKEDPTR_MODE_NAMESPACE v1_threads_fail_fast_once
#define CHECKEDPTR_MODE_TAG_NAME "cp_v1_threads_fail_fast_once"
#elif defined(CHECKEDPTR_THREADS)
#define CHECKEDPTR_MODE_NAMESPACE v1_threads_once
#define CHECKEDPTR_MODE_TAG_NAME "cp_v1_threads_once"
#elif defined(CHECKEDPTR_FAIL_FAST)
#define CHECKEDPTR_MODE_NAMESPACE v1_fail_fast_once
#define CHECKEDPTR_MODE_TAG_NAME "cp_v1_fail_fast_once"
#else
#define CHECKEDPTR_MODE_NAMESPACE v1_plain_once
#define CHECKEDPTR_MODE_TAG_NAME "cp_v1_plain_once"
#endif
#else
#if defined(CHECKEDPTR_THREADS) && defined(CHECKEDPTR_FAIL_FAST)
#define CHECKEDPTR_MODE_NAMESPACE v1_threads_fail_fast
#define CHECKEDPTR_MODE_TAG_NAME "cp_v1_threads_fail_fast"
#elif defined(CHECKEDPTR_THREADS)
#define CHECKEDPTR_MODE_NAMESPACE v1_threads
#define CHECKEDPTR_MODE_TAG_NAME "cp_v1_threads"
#elif defined(CHECKEDPTR_FAIL_FAST)
#define CHECKEDPTR_MODE_NAMESPACE v1_fail_fast
#define CHECKEDPTR_MODE_TAG_NAME "cp_v1_fail_fast"
#else
#define CHECKEDPTR_MODE_NAMESPACE v1_plain
#define CHECKEDPTR_MODE_TAG_NAME "cp_v1_plain"
#endif
#endif

// The report wing's entry points (detail/seam.h, violation.h) are declared the
// same in every file of both modes, never inline, so that a core header
// compiles alone and g++ takes noinline on the cold ones; their definitions
// are inline where every file compiles the wing (the front doors include it
// last) and external where one file does.
#if defined(CHECKEDPTR_COMPILED_ONCE)
#define CHECKEDPTR_WING_INLINE
#else
#define CHECKEDPTR_WING_INLINE inline
#endif
#if defined(CHECKEDPTR_DEFINE_ONCE) && !defined(CHECKEDPTR_COMPILED_ONCE)
#error \
    "CHECKEDPTR_DEFINE_ONCE defines the report wing of a program built with CHECKEDPTR_COMPILED_ONCE: define both in that file"
#endif

namespace checkedptr {
// First of all, so that every later "namespace checkedptr::detail" extends the
// mode's own.
inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {}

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

// One mode per program: translation units of different modes would share the
// library's inline functions, and the linker would keep one mode's copy for both
// (a fail-fast caller would then run past a violation it takes for the end).
// Each mode's marker function defines the same hidden symbol in a section group
// named after the mode: the copies of one mode fold into one, while two modes
// leave two definitions, and the link fails with "multiple definition of
// `CHECKEDPTR_THREADS_FAIL_FAST_and_COMPILED_ONCE_must_match_in_every_translation_unit'".
// In a function, not at the top level, so that link-time optimisation keeps one
// copy of each mode's marker, as it does for any inline function; a mix then
// fails there too, as a symbol defined twice.
#if defined(__ELF__) && (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__))
#define CHECKEDPTR_MODE_SYMBOL \
    "CHECKEDPTR_THREADS_FAIL_FAST_and_COMPILED_ONCE_must_match_in_every_translation_unit"
__attribute__((used, noinline)) inline void CHECKEDPTR_MODE_MARK() noexcept {
    __asm__(".pushsection .rodata." CHECKEDPTR_MODE_GROUP ",\"aG\",%progbits," CHECKEDPTR_MODE_GROUP
            ",comdat\n"
            ".globl " CHECKEDPTR_MODE_SYMBOL
            "\n"
            ".hidden " CHECKEDPTR_MODE_SYMBOL "\n" CHECKEDPTR_MODE_SYMBOL
            ":\n"
            ".byte 0\n"
            ".popsection\n");
}
#endif

}  // namespace detail

}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

#endif  // CHECKEDPTR_CONFIG_H
