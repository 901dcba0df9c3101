// checkedptr: the public failure API, as declarations: a violation and its
// kinds, the handlers, the action after a violation, history(), type_name<T>(),
// and violated(), the one function every violation passes through (break there
// to stop at each). Their definitions are the report wing's (wing/engine.h,
// wing/origins.h), compiled in every file or, with CHECKEDPTR_COMPILED_ONCE,
// in one file of the program (README, "The reports compiled once").
#ifndef CHECKEDPTR_VIOLATION_H
#define CHECKEDPTR_VIOLATION_H

#include <cstddef>      // std::size_t
#include <cstdint>      // std::uint64_t, std::uintptr_t
#include <string>       // std::string: a frame's names
#include <string_view>  // std::string_view
#include <vector>       // std::vector: the stacks of a block's history

#include "checkedptr/detail/config.h"  // CHECKEDPTR_FAILURE_ENDS, CHECKEDPTR_COLD_UNTAGGED_DECLARED

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {

// New kinds go at the end, with their line in message().
enum class violation_kind {
    null_pointer,
    unallocated,
    out_of_range,
    invalid_selection,
    invalid_distance,
    double_dispose,
    unterminated_string,
    misplaced_dispose,
    negative_count,
    range_ended,
};

struct violation {
    violation_kind kind;
    // The element index asked for, counted from the block's first element (for a
    // position between two elements, rounded toward that element); the index
    // argument itself when there is no block or the block has no storage (a
    // position left from storage that is gone counts from nothing). For a
    // distance, the left operand's position and block.
    long long index;
    int count;              // the block's element count; 0 without a block
    std::string_view type;  // the element type, e.g. "int"
    const void* caller;     // inside the call that failed, for a symbolizer
    // The block (its RCobj<T>) and the position, as addresses; null without a
    // block. history() looks them up.
    const void* block = nullptr;
    const void* position = nullptr;
    // When the position lies in storage that has been released (a resize's
    // old storage, while the library still holds it back): that storage's
    // element count, and the index counted from its first element. -1 and 0
    // otherwise.
    long long released = -1;
    long long releasedIndex = 0;
};

// A handler must not throw. When it returns, a failed access yields the dummy
// element and a failed selection ends the process with status 1.
using violation_handler = void (*)(const violation&);

// What violated() does after the handler: CHECKEDPTR_ON_VIOLATION=continue, exit
// or abort. continue_ is spelled so because continue is a keyword.
enum class violation_action { continue_, exit, abort };

void default_violation_handler(const violation& v);
// Installs h (the default handler when h is null) and returns the one it replaces.
violation_handler set_violation_handler(violation_handler h) noexcept;
// Violations of every kind and element type since the process started.
std::uint64_t violation_count() noexcept;
// Chooses what follows a violation; a choice made here wins over the environment.
// A fail-fast build refuses continue_ and ends the process.
void set_violation_action(violation_action a) noexcept;
// Ends the process after a fatal error: std::abort() in abort mode, so that a
// debugger or a core dump shows where, otherwise status 1.
[[noreturn]] void fatal_end();

// What last released the storage a violation's position lies in, or emptied
// its block.
enum class released_by { nothing, dispose, resize };

// What the library recorded about the block of a violation: the release its
// position met, and where the block was made. Stacks are call sites, innermost
// first, the library's own frames among them (a symbolizer tells them apart);
// empty when nothing was recorded.
struct block_history {
    released_by released = released_by::nothing;
    std::vector<const void*> released_at;
    std::vector<const void*> made_at;
};
block_history history(const violation& v);

namespace detail {

// The element type's name, from the compiler's own spelling of this function's
// signature, so that it needs no run-time type information.
template <class T>
constexpr const char* signature() noexcept {
#if defined(__GNUC__) || defined(__clang__)
    return __PRETTY_FUNCTION__;  // "... signature() [with T = int]" or "... [T = int]"
#else
    return "[T = ?]";
#endif
}

}  // namespace detail

template <class T>
std::string_view type_name() noexcept {
    const std::string_view s = detail::signature<T>();
    const std::size_t from = s.find("T = ");
    if (from == std::string_view::npos || s.back() != ']') return "?";
    return s.substr(from + 4, s.size() - from - 5);
}

}  // namespace CHECKEDPTR_MODE_NAMESPACE

// Outside the mode's namespace, so that "break checkedptr::violated" finds it;
// its parameter's type is the mode's, and so is its linker name.
CHECKEDPTR_FAILURE_ENDS CHECKEDPTR_COLD_UNTAGGED_DECLARED void violated(const violation& v) noexcept;

// One frame of a violation's stack. What the symbolizer cannot say stays empty
// (or 0); without a symbolizer only the module and the offset are known.
struct frame {
    std::string module;         // the program's or a library's path
    std::uintptr_t offset = 0;  // in module, as addr2line takes it
    std::string function;       // demangled
    std::string file;
    int line = 0;
};

// A kind's name as the enumerator spells it: "out_of_range", "unallocated", ...
const char* kind_name(violation_kind k) noexcept;
// The stack of v as file:line and function, from the first frame of the
// user's own code, as the detail line's stack shows it. Call it while v is
// handled (in a handler): the stack above the failing call is read then.
std::vector<frame> violation_stack(const violation& v);
// Names the test that runs now in the reports (the JSON lines, SARIF); an empty
// name for none. checkedptr/gtest.h does it for GoogleTest.
void set_test_name(std::string_view name);

}  // namespace checkedptr

#endif  // CHECKEDPTR_VIOLATION_H
