// checkedptr: what happens when a check fails, the engine behind the
// declarations of violation.h and the seam (detail/seam.h).
//
// Every failed element access and every failed member selection of any element
// type passes through checkedptr::violated(), one out-of-line function, so that a
// debugger breakpoint on it stops at every caught error. violated() counts the
// violation, hands it to the installed handler (by default the one that prints
// the diagnostic line) and then continues, exits or aborts as chosen in code or by
// CHECKEDPTR_ON_VIOLATION. The fatal errors end the process through fatal_end(),
// which honours the same choice.
//
// Built with CHECKEDPTR_FAIL_FAST (defined before the first include, the same in
// every translation unit), violated() never returns: every violation ends the
// process, so a checked access in a loop costs the check alone, the compiler no
// longer having to assume that a failed check changed the pointer or its block.
// CHECKEDPTR_MAX_VIOLATIONS=N ends the process at the Nth violation of a build
// that continues, so that a loop run off its block cannot print without end.
#ifndef CHECKEDPTR_ENGINE_H
#define CHECKEDPTR_ENGINE_H

#include <atomic>        // std::atomic<bool>: whether the process is exiting
#include <charconv>      // std::from_chars
#include <csignal>       // std::signal: a second abort
#include <cstdint>       // std::uint64_t, std::uintptr_t
#include <cstdio>        // std::fflush
#include <cstdlib>       // std::exit, std::_Exit, std::abort
#include <iostream>      // std::cout
#include <limits>        // std::numeric_limits
#include <string>        // std::string, std::to_string
#include <string_view>   // std::string_view
#include <system_error>  // std::errc
#include <vector>        // std::vector: the failing call's stack

#include "checkedptr/detail/config.h"    // CHECKEDPTR_COLD, CHECKEDPTR_FAILURE_ENDS, fail_fast
#include "checkedptr/detail/output.h"    // plain_output
#include "checkedptr/detail/seam.h"      // end_as, fatal_error: what the core hands over
#include "checkedptr/detail/settings.h"  // setting_value, refused, first_refused
#include "checkedptr/detail/threads.h"   // library_guard, release_library
#include "checkedptr/wing/log.h"         // open_log, write_log: where the diagnostics go
#include "checkedptr/wing/symbolizer.h"  // where: the detail line's locations
#if defined(CHECKEDPTR_HAS_AUXV) && defined(CHECKEDPTR_HAS_DLADDR)
#include <dlfcn.h>  // dladdr

#include "checkedptr/detail/system.h"  // getauxval
#endif
#if defined(CHECKEDPTR_THREADS)
#include <chrono>  // std::chrono::hours
#include <thread>  // std::this_thread::sleep_for: a thread that waits for another's ending
#endif

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {

namespace detail {

// Read and changed only under library_guard, in every mode.
struct violation_state {
    violation_handler handler = default_violation_handler;
    std::uint64_t count = 0;
    int action = -1;    // a violation_action, or -1 until chosen
    int detail = -1;    // 1: the default handler adds the detail line; -1 until read
    int inHandler = 0;  // nonzero while the installed handler runs
    // CHECKEDPTR_MAX_VIOLATIONS: the violation that ends the process; 0 for none,
    // -1 until read.
    long long limit = -1;
    // CHECKEDPTR_DETAIL_FRAMES: the stack lines beneath the detail line; -1 until read.
    int frames = -1;
    // The reports for CI (summary.h), set when the program starts with one of
    // their settings: observe sees each violation first and yields true for a
    // suppressed one; report makes the default handler's text in place of it.
    bool (*observe)(const violation&) = nullptr;
    std::string (*report)(const violation&, int detail, std::string& refusal) = nullptr;
};
// Constant-initialised, so it is ready before any static constructor runs.
inline violation_state state;

// Whether the process has begun to exit: set by the library just before it
// calls exit(), and when another exit() starts. In the program itself that is
// when the main thread's thread-local objects are destroyed, first thing in
// exit(), before any static object or exit handler, so one made at start-up
// marks the moment. A shared library keeps its own mark, set by an exit handler
// of its own instead (run at exit, or when it is unloaded): a thread-local
// object of its would keep it loaded for ever, and one made on the thread that
// loads it would die with that thread, which may be any.
CHECKEDPTR_MODULE_LOCAL inline std::atomic<bool> exiting{false};
struct exit_watch {
    exit_watch() = default;
    ~exit_watch() { exiting.store(true, std::memory_order_relaxed); }
    exit_watch(const exit_watch&) = delete;
    exit_watch& operator=(const exit_watch&) = delete;
};
// Whether the library itself began the ending: the frames it leaves behind still
// hold their pointers, so the blocks alive then are no leaks.
inline std::atomic<bool> ended_by_library{false};

// What the default handler prints beneath the stack: the stacks recorded for the
// violation's block (origins.h), once recording has begun; lines of at most
// `most` frames.
inline std::atomic<std::string (*)(const violation&, int)> history_lines{nullptr};

inline void mark_exiting() noexcept { exiting.store(true, std::memory_order_relaxed); }

#if defined(CHECKEDPTR_HAS_AUXV) && defined(CHECKEDPTR_HAS_DLADDR)
CHECKEDPTR_MODULE_LOCAL inline const char module_mark = 0;
// Whether this copy of the library is the program's own, not a shared library's.
inline bool in_program() noexcept {
    constexpr unsigned long at_entry = 9;  // AT_ENTRY
    Dl_info here{};
    Dl_info start{};
    // NOLINTNEXTLINE(performance-no-int-to-ptr): the kernel gives the entry point as a number
    const auto* const entry = reinterpret_cast<const void*>(getauxval(at_entry));
    if (dladdr(&module_mark, &here) == 0 || dladdr(entry, &start) == 0) return true;
    return here.dli_fbase == start.dli_fbase;
}
#else
inline bool in_program() noexcept { return true; }
#endif

CHECKEDPTR_MODULE_LOCAL inline const bool watching = [] {
    if (in_program()) {
        static thread_local const exit_watch watch;
        (void)watch;
    } else {
        (void)std::atexit(mark_exiting);
    }
    return true;
}();

// Whether the library's abort has begun.
inline std::atomic<bool> aborting{false};

#if defined(CHECKEDPTR_THREADS)
// Whether one of the library's endings has begun, and whether on this thread.
inline std::atomic<bool> ending{false};
inline thread_local bool endingHere = false;
#endif

// In the threads mode the first of the library's endings is the only one: a
// thread that comes to another ending meanwhile (a violation, the limit, a fatal
// error) lets go of the lock and waits until the process ends, so that the first
// ending's exit-time code runs to its end. Call with the lock still held, so
// that no violation is handled between the one that ends and the claim.
inline void claim_ending() noexcept {
#if defined(CHECKEDPTR_THREADS)
    if (endingHere) return;
    if (!ending.exchange(true)) {
        endingHere = true;
        return;
    }
    release_library();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
#endif
}

// Whether another thread's ending has begun.
inline bool other_ending() noexcept {
#if defined(CHECKEDPTR_THREADS)
    return !endingHere && ending.load();
#else
    return false;
#endif
}

// Ends the process with status 1: through exit(), or, once the process is
// exiting, with its output flushed and without running the exit handlers again.
// Only the first of the library's endings, from whichever thread, calls exit().
// The library's lock is let go first, so that exit-time code can take it.
[[noreturn]] inline void end_with_failure() {
    claim_ending();
    release_library();
    ended_by_library.store(true, std::memory_order_relaxed);
    if (exiting.exchange(true)) {
        std::cout.flush();
        std::fflush(stdout);
        std::_Exit(1);
    }
    std::exit(1);
}

// Writes text (whole lines), flushed, where CHECKEDPTR_LOG says, a report
// beneath the marker line when that is a file or standard error. A value of it
// that is refused is refused on standard output, the place for no choice.
inline void emit(const std::string& text, bool report = false) {
    if (const std::string refusal = open_log(); !refusal.empty()) {
        {
            const plain_output plain(std::cout);
            plain.out() << text;
            if (text != refusal + "\n") plain.out() << refusal << '\n';  // the log's own refusal, once
            plain.out().flush();
        }
        end_with_failure();
    }
    write_log(report && logging_apart() ? marker_line() + text : text);
}

// The one routine of "a line, then the end": writes line, whole and flushed,
// and ends the process as how says.
[[noreturn]] CHECKEDPTR_WING_INLINE void end_with_line(const std::string& line, end_as how) {
    const library_guard lock;  // no other thread's violation before the ending
    emit(line + "\n");
    if (how == end_as::fatal) fatal_end();
    end_with_failure();
}

// Every setting is checked as the program starts, once per program whatever
// the number of its translation units and modules: a value that would be
// refused at its first use is refused before main(), so that a mistyped setting
// cannot go unnoticed in a run without violations. A pass over the table, a
// getenv each; the settings are still read when first needed.
inline const bool settings_checked = [] {
    if (const std::string line = first_refused(); !line.empty()) {
        // Unordered among the static objects: std::cout may not be made yet.
        const std::ios_base::Init streams;
        end_with_line(line);
    }
    return true;
}();

// Their lines, beside the diagnostics' below.
inline const char* fatal_message(fatal_error e) noexcept {
    switch (e) {
        case fatal_error::block_object:
            return "memory allocation failure in ptr<T>()";
        case fatal_error::block_storage:
            return "memory alloc failure in RCobj()";
        case fatal_error::resize_storage:
            return "memory allocation failure in RCobj<T>::reSize()";
        case fatal_error::dangling_pointers:
            return "RCobj going out of scope with dangling pointers";
        case fatal_error::stand_in:
            return "memory allocation failure in checkedptr::data()";
        case fatal_error::range_handles:
            return "memory allocation failure in checkedptr::range()";
    }
    return "";
}

[[noreturn]] CHECKEDPTR_COLD CHECKEDPTR_WING_INLINE void fatal(fatal_error e) {
    end_with_line(fatal_message(e), end_as::fatal);
}

CHECKEDPTR_WING_INLINE const char* message(violation_kind k) noexcept {
    switch (k) {
        case violation_kind::null_pointer:
            return "  dereferencing null pointer\n";
        case violation_kind::unallocated:
            return "  dereferencing unallocated memory\n";
        case violation_kind::out_of_range:
            return "  pointer dereference out of range\n";
        case violation_kind::invalid_selection:
            return "selecting with invalid pointer in operator->()\n";
        case violation_kind::invalid_distance:
            return "  subtracting pointers of different blocks\n";
        case violation_kind::double_dispose:
            return "  disposing of unallocated memory\n";
        case violation_kind::unterminated_string:
            return "  string without terminator in its block\n";
        case violation_kind::misplaced_dispose:
            return "  disposing through a position that is not the block's first element\n";
        case violation_kind::negative_count:
            return "  negative element count\n";
        case violation_kind::range_ended:
            return "  access through an iterator of a range that has ended\n";
    }
    return "";
}

// A request to go on after a violation, which a fail-fast build cannot grant:
// its accessors have no way back to the caller.
[[noreturn]] inline void refuse_continue(const char* request) {
    end_with_line(
        std::string(request) +
        " is refused: this program was built with CHECKEDPTR_FAIL_FAST, so every violation ends it");
}

inline violation_action action() {
    const library_guard lock;
    if (state.action < 0) {
        if (const std::string line = refused(setting::on_violation); !line.empty()) end_with_line(line);
        const std::string_view value = setting_value(setting::on_violation);
        if (value.empty()) {
            state.action = static_cast<int>(fail_fast ? violation_action::exit : violation_action::continue_);
        } else if (value == "continue") {
            state.action = static_cast<int>(violation_action::continue_);
        } else if (value == "exit") {
            state.action = static_cast<int>(violation_action::exit);
        } else {
            state.action = static_cast<int>(violation_action::abort);
        }
    }
    return static_cast<violation_action>(state.action);
}

// CHECKEDPTR_MAX_VIOLATIONS, read once: a positive decimal integer (one beyond
// long long is the largest limit), or unset (or empty) for no limit; anything
// else ends the process as a bad mode does.
inline long long limit() {
    const library_guard lock;
    if (state.limit < 0) {
        if (const std::string line = refused(setting::max_violations); !line.empty()) end_with_line(line);
        long long n = 0;
        static_cast<void>(decimal_count(setting_value(setting::max_violations), n));  // 0 when unset
        state.limit = n;
    }
    return state.limit;
}

// CHECKEDPTR_DETAIL: 1 adds the detail line; unset, empty or 0 does not. Any
// other value is refused, as a mistyped switch that quietly meant on or off would
// hide what its user asked for. Yields 1, 0, or -1 for a value to refuse.
inline int detail_setting() {
    const library_guard lock;
    if (state.detail < 0) {
        const std::string_view value = setting_value(setting::detail);
        if (refuses_detail(value)) return -1;
        state.detail = value == "1" ? 1 : 0;
    }
    return state.detail;
}

[[noreturn]] inline void refuse_detail() { end_with_line(refused(setting::detail)); }

// CHECKEDPTR_DETAIL_FRAMES, read once: how many stack lines follow the detail
// line, a count as every count setting is written (0 for none; beyond int, the
// most); unset or empty for 6. Yields the line that refuses any other value, or
// an empty string.
inline std::string read_frames() {
    const library_guard lock;
    if (state.frames >= 0) return {};
    if (std::string line = refused(setting::detail_frames); !line.empty()) return line;
    int n = 6;
    static_cast<void>(decimal_count(setting_value(setting::detail_frames), n));  // left at 6 when unset
    state.frames = n;
    return {};
}

// The detail line, what and where, then the stack (symbolizer.h), or the line
// that refuses a setting of the stack.
inline std::string detail_text(const violation& v, std::string& refusal) {
    const std::vector<const void*> stack = calls(v.caller);
    const std::string released = v.released < 0
                                     ? std::string()
                                     : " (in released storage: element " + std::to_string(v.releasedIndex) +
                                           " of " + std::to_string(v.released) + ")";
    std::string text = "    index " + std::to_string(v.index) + released + ", count " +
                       std::to_string(v.count) + ", type " + std::string(v.type) + ", at " + where(stack) +
                       "\n";
    refusal = read_frames();
    if (refusal.empty() && state.frames > 0) {
#if defined(CHECKEDPTR_HAS_SPAWN)
        refusal = choose_symbolizer();
#endif
        if (refusal.empty()) text += stack_lines(stack, state.frames);
        if (refusal.empty())
            if (const auto lines = history_lines.load(std::memory_order_relaxed))
                text += lines(v, state.frames);
    }
    return text;
}

}  // namespace detail

// Prints the diagnostic line and, with CHECKEDPTR_DETAIL=1, the detail line and
// the stack beneath it, all in one write.
CHECKEDPTR_WING_INLINE void default_violation_handler(const violation& v) {
    const detail::library_guard lock;
    std::string text = detail::message(v.kind);
    std::string refusal;
    const int setting = detail::detail_setting();
    if (detail::state.report) {
        text = detail::state.report(v, setting, refusal);
    } else if (setting == 1) {
        const std::string more = detail::detail_text(v, refusal);
        if (refusal.empty()) text += more;
    }
    detail::emit(text, !detail::state.report);  // report() writes its own marker
    // Once the diagnostic line is out, as a bad CHECKEDPTR_ON_VIOLATION is refused.
    if (setting < 0) detail::refuse_detail();
    if (!refusal.empty()) detail::end_with_line(refusal);
}

// Installs h (the default handler when h is null) and returns the one it replaces.
CHECKEDPTR_WING_INLINE violation_handler set_violation_handler(violation_handler h) noexcept {
    const detail::library_guard lock;
    const violation_handler old = detail::state.handler;
    detail::state.handler = h ? h : default_violation_handler;
    return old;
}

// Violations of every kind and element type since the process started.
CHECKEDPTR_WING_INLINE std::uint64_t violation_count() noexcept {
    const detail::library_guard lock;
    return detail::state.count;
}

// Chooses what follows a violation; a choice made here wins over the environment.
// A fail-fast build refuses continue_ and ends the process.
CHECKEDPTR_WING_INLINE void set_violation_action(violation_action a) noexcept {
    if (fail_fast && a == violation_action::continue_)
        detail::refuse_continue("set_violation_action(continue_)");
    const detail::library_guard lock;
    detail::state.action = static_cast<int>(a);
}

// Ends the process after a fatal error: std::abort() in abort mode, so that a
// debugger or a core dump shows where, otherwise status 1.
[[noreturn]] CHECKEDPTR_WING_INLINE void fatal_end() {
    if (detail::action() == violation_action::abort) {
        detail::claim_ending();
        detail::release_library();  // a handler of SIGABRT may still use the library
        // A second abort comes from that handler: it would only run again, so
        // this one ends the process as SIGABRT does without a handler.
        if (detail::aborting.exchange(true)) (void)std::signal(SIGABRT, SIG_DFL);
        std::cout.flush();
        std::abort();
    }
    detail::end_with_failure();
}

}  // namespace CHECKEDPTR_MODE_NAMESPACE

// Outside the mode's namespace, so that "break checkedptr::violated" finds it;
// its parameter's type is the mode's, and so is its linker name.
// The one function every violation passes through: break here to stop at each.
// After the handler, the chosen action, then the limit (in continue mode).
CHECKEDPTR_FAILURE_ENDS CHECKEDPTR_COLD_UNTAGGED CHECKEDPTR_WING_INLINE void violated(
    const violation& v) noexcept {
    const detail::library_guard lock;  // one violation at a time: the handler need not be thread-safe
#if defined(CHECKEDPTR_FAIL_FAST)
    if (detail::state.observe) static_cast<void>(detail::state.observe(v));
#else
    if (detail::state.observe && detail::state.observe(v)) return;  // suppressed: the dummy, nothing else
#endif
    ++detail::state.count;
    // Not handled once an ending has begun on another thread, nor once the limit
    // was reached before (by exit-time code): the process ends as it already does.
    // A violation that would go on goes on, with the dummy, so that exit-time code
    // that joins this thread is not kept waiting; one that would end waits.
    if (detail::other_ending()) {
#if !defined(CHECKEDPTR_FAIL_FAST)
        if (detail::action() == violation_action::continue_) return;
#endif
        detail::claim_ending();
    }
    if (detail::state.limit > 0 && detail::state.count > static_cast<std::uint64_t>(detail::state.limit))
        detail::end_with_failure();
    if (detail::state.inHandler == 0) {
        ++detail::state.inHandler;
        detail::state.handler(v);
        --detail::state.inHandler;
    } else {
        // A violation inside the handler: handing it back would recurse, maybe
        // without end, so it is only printed.
        default_violation_handler(v);
    }
    if (fail_fast || detail::action() != violation_action::continue_) {
        static_cast<void>(detail::limit());  // read all the same, so that a bad value is refused
        fatal_end();
    }
    if (const long long n = detail::limit(); n > 0 && detail::state.count >= static_cast<std::uint64_t>(n))
        detail::end_with_line(std::string(detail::setting_name(detail::setting::max_violations)) + "=" +
                              std::to_string(n) + " reached: ending the process");
}

}  // namespace checkedptr

#endif  // CHECKEDPTR_ENGINE_H
