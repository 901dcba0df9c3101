// checkedptr: the seam between the core and the report wing. The core (the
// blocks, the pointers, their storage) calls into the wing only through what is
// declared here: a failure handed over as raw facts, the fatal errors, the line
// that ends the process, and the recording of a block's history. The wing's
// definitions (wing/) come after the core in a file that includes a front door
// (ptr.h, range.h, gtest.h), or, with CHECKEDPTR_COMPILED_ONCE, in one file of
// the program alone; (config.h) declares them alike in both.
#ifndef CHECKEDPTR_SEAM_H
#define CHECKEDPTR_SEAM_H

#include <atomic>       // std::atomic<int>: what is recorded
#include <cstdint>      // std::int64_t, std::uintptr_t
#include <string>       // std::string
#include <string_view>  // std::string_view

#include "checkedptr/detail/config.h"  // CHECKEDPTR_COLD_DECLARED, CHECKEDPTR_COMPILED_ONCE
#include "checkedptr/violation.h"      // violation, violation_kind, type_name, violated

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {

// How a line that ends the process ends it: a refused setting or the limit
// with status 1, as end_with_failure() does; a fatal error as fatal_end() does,
// which in abort mode aborts.
enum class end_as { failure, fatal };

// The one routine of "a line, then the end": writes line, whole and flushed,
// and ends the process as how says.
[[noreturn]] void end_with_line(const std::string& line, end_as how = end_as::failure);

// The fatal errors: the library cannot go on, and no handler is asked.
enum class fatal_error {
    block_object,       // the RCobj<T> object of a new block
    block_storage,      // the elements of a new block
    resize_storage,     // the elements of a resized block
    dangling_pointers,  // a block destroyed while pointers still refer to it
    stand_in,           // the stand-in of a failed data()
    range_handles,      // the handles of checkedptr::range's iterators
};

[[noreturn]] CHECKEDPTR_COLD_DECLARED void fatal(fatal_error e);

// The address a symbolizer wants: inside the call instruction, not after it, so
// that a call that never returns is still attributed to its own line.
inline const void* call_site(const void* return_address) noexcept {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a code address, only ever printed
    return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(return_address) - 1);
}

// A failure as the pointer knows it: raw facts, before anything is named or
// looked up. See violation for the index and count.
struct failure {
    violation_kind kind;
    long long index;
    int count;
    const void* return_address;  // CHECKEDPTR_RETURN_ADDRESS() of the library's failing function
    const void* block = nullptr;
    const void* position = nullptr;
    long long released = -1;  // see violation
    long long releasedIndex = 0;
};

// The violation of a failure of a pointer to T: the element type named, the
// return address turned into the caller's call site. The caller hands it to
// violated() itself, so that no frame of the library's lies between the two.
template <class T>
violation violation_of(const failure& f) noexcept {
    return {f.kind,  f.index,    f.count,    type_name<T>(), call_site(f.return_address),
            f.block, f.position, f.released, f.releasedIndex};
}

// A violation's line (wing/engine.h), and the test that runs now as a test
// framework names it (wing/records.h, for gtest.h).
const char* message(violation_kind k) noexcept;
void set_running_test(std::string (*running)());

// The history of blocks (wing/origins.h).
// What is recorded: bits, read once from the settings; -1 until then.
enum recording_bits : int {
    records_releases = 1,  // CHECKEDPTR_DETAIL=1
    records_origins = 2,   // CHECKEDPTR_ORIGINS=1
    records_blocks = 4,    // every block known: CHECKEDPTR_LEAKS=1, CHECKEDPTR_ORIGINS=1, the summary
    reports_leaks = 8,     // CHECKEDPTR_LEAKS=1, the summary
};
inline std::atomic<int> recording_state{-1};

// Nonzero while dispose() resizes its block to nothing, on this thread: the
// release it records is a dispose's, made where disposed_at says.
inline thread_local int disposing = 0;  // per thread in every mode, as the release it marks
inline thread_local const void* disposed_at[3] = {nullptr, nullptr, nullptr};

CHECKEDPTR_COLD_DECLARED void note_made(const void* block, std::string_view type,
                                        std::int64_t (*bytes)(const void*),
                                        std::uintptr_t (*storage)(const void*, std::uintptr_t&)) noexcept;
CHECKEDPTR_COLD_DECLARED void note_released(const void* block, std::string_view type,
                                            std::int64_t (*bytes)(const void*),
                                            std::uintptr_t (*storage)(const void*, std::uintptr_t&),
                                            released_by by, std::uintptr_t from, std::uintptr_t to,
                                            const void* here, const void* inner, const void* outer) noexcept;
CHECKEDPTR_COLD_DECLARED void note_gone(const void* block) noexcept;
CHECKEDPTR_COLD_DECLARED void note_disposing(const void* inner) noexcept;

#if defined(CHECKEDPTR_COMPILED_ONCE)
// Defined by the one file with CHECKEDPTR_DEFINE_ONCE (wing/all.h). Every file
// refers to it, so that a library archive that holds that file gives it to the
// link (its start-up checks and exit reports with it), and a program without it
// fails to link, naming it.
extern const char compiled_once_needs_one_file_with_CHECKEDPTR_DEFINE_ONCE;
#if defined(__GNUC__) || defined(__clang__)
__attribute__((used))
#endif
inline const char* const wing_anchor = &compiled_once_needs_one_file_with_CHECKEDPTR_DEFINE_ONCE;
#endif

}  // namespace detail
}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

#endif  // CHECKEDPTR_SEAM_H
