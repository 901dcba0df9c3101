// checkedptr: the violations of a run, kept by place, for the summary, the
// suppressions and the machine-readable reports (summary.h), and the public way
// from a violation to its stack as file:line and function, for a handler.
//
// A place is a kind of violation and the stack it happened at: the violations
// of a loop that runs off its block are one place with a count. Each place's
// stack is named once, by the symbolizer (resolver.h), from the first frame of
// the user's own code, as the detail line's stack is; so are the stacks recorded
// for the violation's block (origins.h), where its storage went and where it
// was made.
#ifndef CHECKEDPTR_RECORDS_H
#define CHECKEDPTR_RECORDS_H

#include <chrono>       // std::chrono::steady_clock: the symbolizer's time
#include <cstddef>      // std::size_t
#include <cstdint>      // std::uint64_t, std::uintptr_t
#include <map>          // std::map
#include <string>       // std::string
#include <string_view>  // std::string_view
#include <utility>      // std::move, std::pair
#include <vector>       // std::vector

#include "checkedptr/detail/config.h"    // CHECKEDPTR_HAS_SPAWN
#include "checkedptr/detail/threads.h"   // library_guard
#include "checkedptr/wing/engine.h"      // violation, violation_kind, message
#include "checkedptr/wing/origins.h"     // history, released_by
#include "checkedptr/wing/resolver.h"    // resolve, choose_symbolizer
#include "checkedptr/wing/symbolizer.h"  // calls, module_of, library_place, library_function

namespace checkedptr {

// A kind's name as the enumerator spells it: "out_of_range", "unallocated", ...
CHECKEDPTR_WING_INLINE const char* kind_name(violation_kind k) noexcept {
    switch (k) {
        case violation_kind::null_pointer:
            return "null_pointer";
        case violation_kind::unallocated:
            return "unallocated";
        case violation_kind::out_of_range:
            return "out_of_range";
        case violation_kind::invalid_selection:
            return "invalid_selection";
        case violation_kind::invalid_distance:
            return "invalid_distance";
        case violation_kind::double_dispose:
            return "double_dispose";
        case violation_kind::unterminated_string:
            return "unterminated_string";
        case violation_kind::misplaced_dispose:
            return "misplaced_dispose";
        case violation_kind::negative_count:
            return "negative_count";
        case violation_kind::range_ended:
            return "range_ended";
    }
    return "";
}
inline constexpr int violation_kinds = static_cast<int>(violation_kind::range_ended) + 1;

namespace detail {

// The frames kept from the first of the user's code.
inline constexpr std::size_t kept_frames = 16;

struct named_frame {
    frame f;
    bool users;  // the user's code rather than the library's or the standard library's
};

// A violation's block history with its frames named: what released the
// storage and where, and where the block was made; empty stacks where nothing
// was recorded.
struct named_history {
    released_by released = released_by::nothing;
    std::vector<frame> releasedAt;
    std::vector<frame> madeAt;
};

// With CHECKEDPTR_THREADS, read and changed only under library_guard.
struct place {
    violation_kind kind = violation_kind::null_pointer;
    std::vector<const void*> calls;  // the stack's code addresses, innermost first
    std::vector<frame> frames;       // named, from the first of the user's code
    std::uint64_t seen = 0;          // unsuppressed violations here
    std::uint64_t first = 0;         // the number of the first of them in the run
    bool suppressed = false;
    // The first violation's facts, for the reports.
    long long index = 0;
    int count = 0;
    std::string type;
    std::string test;
    named_history history;  // the first violation's block's
};

struct records_state {
    std::vector<place> places;                                              // in the order first seen
    std::map<std::pair<int, std::vector<const void*>>, std::size_t> found;  // kind and stack to place
    std::map<const void*, std::vector<named_frame>> named;                  // by code address
    std::uint64_t kinds[violation_kinds] = {};                              // unsuppressed, by kind
    std::uint64_t total = 0;                                                // unsuppressed
    std::uint64_t suppressed = 0;
    std::string test;  // the test that runs now, as set_test_name() says
    // The running test's name as a test framework knows it (gtest.h), asked only
    // at a violation, so that a test without one costs nothing.
    std::string (*running_test)() = nullptr;
};
// Made on first use and never destroyed, so that exit-time code finds it.
inline records_state& records() {
    alignas(records_state) static unsigned char bytes[sizeof(records_state)];
    static records_state* const state = ::new (static_cast<void*>(bytes)) records_state;
    return *state;
}

// "file:line" split; the line 0 when there is none.
inline void split_place(const std::string& place, frame& f) {
    const std::size_t colon = place.rfind(':');
    f.file = place.substr(0, colon);
    f.line = 0;
    if (colon == std::string::npos) return;
    for (const char c : std::string_view(place).substr(colon + 1)) {
        if (c < '0' || c > '9' || f.line > 100000000) return;
        f.line = 10 * f.line + (c - '0');
    }
}

// A function's name without the suffixes of the compiler's copies of it (the
// cold part, a partial or specialised clone), which the user never wrote.
inline std::string source_function(std::string name) {
    for (bool more = true; more;) {
        more = false;
        if (name.size() > 9 && name.back() == ']') {
            if (const std::size_t clone = name.rfind(" [clone ."); clone != std::string::npos) {
                name.erase(clone);
                more = true;
                continue;
            }
        }
        const std::size_t dot = name.rfind('.');
        if (dot == std::string::npos || dot == 0) break;
        const std::string_view suffix = std::string_view(name).substr(dot + 1);
        const bool digits =
            !suffix.empty() && suffix.find_first_not_of("0123456789") == std::string_view::npos;
        if (digits || suffix == "cold" || suffix == "part" || suffix == "isra" || suffix == "constprop" ||
            suffix == "lto_priv") {
            name.erase(dot);
            more = true;
        }
    }
    return name;
}

// The frames of one code address, innermost first (an inlined call gives several).
inline const std::vector<named_frame>& name_call(const void* pc,
                                                 std::chrono::steady_clock::time_point deadline) {
    records_state& r = records();
    if (const auto known = r.named.find(pc); known != r.named.end()) return known->second;
    std::vector<named_frame> named;
    frame base;
    const bool located = module_of(pc, base.module, base.offset);
    if (!located) base.offset = reinterpret_cast<std::uintptr_t>(pc);
#if defined(CHECKEDPTR_HAS_SPAWN)
    if (located && choose_symbolizer().empty()) {
        for (const source_frame& s : resolve(base.module, base.offset, deadline)) {
            named_frame n{base, false};
            n.f.function = source_function(s.function);
            if (!s.place.empty()) split_place(s.place, n.f);
            n.users = s.place.empty() ? !s.function.empty() && !library_function(s.function)
                                      : !library_place(s.place);
            named.push_back(std::move(n));
        }
    }
#else
    static_cast<void>(deadline);
#endif
    if (named.empty()) named.push_back({base, false});
    return r.named.emplace(pc, std::move(named)).first->second;
}

// The named stack from the first frame of the user's code (from the failing
// call when none is the user's), at most kept_frames.
inline std::vector<frame> name_calls(const std::vector<const void*>& stack) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
    std::vector<named_frame> all;
    for (const void* pc : stack) {
        for (const named_frame& n : name_call(pc, deadline)) all.push_back(n);
        if (all.size() > 4 * kept_frames) break;
    }
    std::size_t first = 0;
    while (first < all.size() && !all[first].users) ++first;
    if (first == all.size()) first = 0;
    std::vector<frame> frames;
    for (std::size_t f = first; f < all.size() && frames.size() < kept_frames; ++f)
        frames.push_back(all[f].f);
    return frames;
}

// The history of v's block (history()), named as a violation's stack is.
inline named_history name_history(const violation& v) {
    const block_history h = history(v);
    named_history named;
    named.released = h.released;
    if (!h.released_at.empty()) named.releasedAt = name_calls(h.released_at);
    if (!h.made_at.empty()) named.madeAt = name_calls(h.made_at);
    return named;
}

// The test that runs now; empty when none is known.
inline std::string test_now() {
    const records_state& r = records();
    return !r.test.empty() || !r.running_test ? r.test : r.running_test();
}

// The test that runs now, as running says (gtest.h); null for none.
CHECKEDPTR_WING_INLINE void set_running_test(std::string (*running)()) {
    const library_guard lock;
    records().running_test = running;
}

// The place of v, seen from the violation itself (calls() walks this stack):
// found or added, not yet counted.
inline place& place_of(const violation& v) {
    records_state& r = records();
    const std::vector<const void*> stack = calls(v.caller);
    const auto [at, added] =
        r.found.emplace(std::make_pair(static_cast<int>(v.kind), stack), r.places.size());
    if (!added) return r.places[at->second];
    place p;
    p.kind = v.kind;
    p.calls = stack;
    p.frames = name_calls(stack);
    p.index = v.index;
    p.count = v.count;
    p.type = std::string(v.type);
    p.test = test_now();
    p.history = name_history(v);
    r.places.push_back(std::move(p));
    return r.places.back();
}

}  // namespace detail

// The stack of v as file:line and function, from the first frame of the
// user's own code, as the detail line's stack shows it. Call it while v is
// handled (in a handler): the stack above the failing call is read then.
CHECKEDPTR_WING_INLINE std::vector<frame> violation_stack(const violation& v) {
    const detail::library_guard lock;
    return detail::name_calls(detail::calls(v.caller));
}

// Names the test that runs now in the reports (the JSON lines, SARIF); an empty
// name for none. checkedptr/gtest.h does it for GoogleTest.
CHECKEDPTR_WING_INLINE void set_test_name(std::string_view name) {
    const detail::library_guard lock;
    detail::records().test = std::string(name);
}

}  // namespace checkedptr

#endif  // CHECKEDPTR_RECORDS_H
