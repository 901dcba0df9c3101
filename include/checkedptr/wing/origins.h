// checkedptr: where a block was made and where its storage went. When asked
// for, the library keeps a few return addresses of the call that made each
// block and of the last calls that released or moved its storage, in a table
// beside the blocks, so that a report about the block can name those calls as
// well as the access; and, at exit, it reports the blocks still alive.
//
// CHECKEDPTR_DETAIL=1: every dispose and every resize that changes the count
// records three return addresses, which name the user's line of the call and
// its caller's. CHECKEDPTR_ORIGINS=1: every block made through a pointer
// (ptr<T>(n), the constructors from values, make_ptr, make_sptr) records its
// stack, and every release its whole stack too. CHECKEDPTR_LEAKS=1, and the
// summary for CI (CHECKEDPTR_SUMMARY=1, CHECKEDPTR_EXIT_CODE): every block is
// known to the table, and the blocks still alive once every static destructor
// has run are reported. All are read at the first block made or resized; with
// none of them on, nothing is recorded and a block costs one test of a word
// when made and resized.
#ifndef CHECKEDPTR_ORIGINS_H
#define CHECKEDPTR_ORIGINS_H

#include <algorithm>    // std::sort
#include <atomic>       // std::atomic<int>: what is recorded, read once
#include <cstddef>      // std::size_t
#include <cstdint>      // std::int64_t, std::uint32_t, std::uintptr_t
#include <cstdlib>      // std::malloc, std::calloc, std::free
#include <string>       // std::string, std::to_string
#include <string_view>  // std::string_view
#include <utility>      // std::pair
#include <vector>       // std::vector

#include "checkedptr/detail/config.h"  // CHECKEDPTR_COLD, CHECKEDPTR_HAS_BACKTRACE, CHECKEDPTR_RETURN_ADDRESS
#include "checkedptr/detail/settings.h"  // setting_value, refusal
#include "checkedptr/detail/threads.h"   // immortal
#include "checkedptr/wing/engine.h"      // violation, emit, end_with_line, read_frames
#include "checkedptr/wing/log.h"         // process_id
#include "checkedptr/wing/symbolizer.h"  // call_site, stack_lines

#if defined(CHECKEDPTR_BACKTRACE_HEADER)
#include <execinfo.h>  // backtrace
#else
#include "checkedptr/detail/system.h"  // backtrace
#endif
#if defined(CHECKEDPTR_HAS_STACK_BOUNDS)
#include <pthread.h>  // pthread_getattr_np: the stack's end
#endif
#include <mutex>  // std::mutex

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {

// The process that read the settings: a child forked from it inherits the
// table, with the blocks its parent's frames hold, and reports none of them.
inline std::atomic<long> recording_process{0};

// The return addresses kept of one call: enough for the library's frames at -O0
// and a few of the user's above them.
inline constexpr int recorded_frames = 10;
struct recorded_stack {
    const void* pc[recorded_frames];
    int count;
};
// One release of a block's storage: what released it, the bytes it had, and where.
struct release_record {
    int by;  // a released_by
    std::uintptr_t from, to;
    recorded_stack at;
};
// The releases kept per block, the newest last.
inline constexpr int recorded_releases = 2;

// What the table knows of one live block. Made and released stacks are
// allocated apart, only when recorded.
struct block_record {
    // The block's address, its bits inverted: 0 in an empty slot, and no
    // pointer to the block, so that a leak checker (valgrind's, the sanitizers')
    // still finds the blocks that only the table knows.
    std::uintptr_t key;
    const char* type;  // the element type's name, type_name<T>()
    std::size_t typeLength;
    std::int64_t (*bytes)(const void* block);  // the block's bytes, as allocBytes counts them
    // The block's live storage: where it starts, and its end.
    std::uintptr_t (*storage)(const void* block, std::uintptr_t& end);
    recorded_stack* made;
    release_record* released;  // recorded_releases of them, or null
    int releases;              // how many were recorded, all told

    const void* block() const noexcept {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the address the key was made from
        return reinterpret_cast<const void*>(~key);
    }
};

// The blocks, by address: open addressing with linear probing, capacity a power
// of two, allocated with malloc and never freed, so that exit-time code and a
// debugger find it whole. The gdb printers read it (gdb/printers.py): keep
// home(), the fields and recorded_releases in step with them.
struct block_table {
    block_record* slots = nullptr;
    std::size_t capacity = 0;
    std::size_t count = 0;

    static std::uintptr_t keyOf(const void* block) noexcept {
        return ~reinterpret_cast<std::uintptr_t>(block);
    }
    // Where the record of the block with this key goes when nothing is in the way.
    std::size_t home(std::uintptr_t key) const noexcept {
        const auto h = static_cast<std::uint32_t>(static_cast<std::uint32_t>(~key >> 4) * 2654435769U);
        return static_cast<std::size_t>(h ^ (h >> 16)) & (capacity - 1);
    }
    // The slot of key, or the empty slot where it would go.
    std::size_t slot(std::uintptr_t key) const noexcept {
        std::size_t i = home(key);
        while (slots[i].key != 0 && slots[i].key != key) i = (i + 1) & (capacity - 1);
        return i;
    }
    block_record* find(const void* block) const noexcept {
        if (capacity == 0) return nullptr;
        block_record& r = slots[slot(keyOf(block))];
        return r.key != 0 ? &r : nullptr;
    }
    // The record of block, made empty when new; null without memory for it.
    block_record* add(const void* block) noexcept {
        if (2 * (count + 1) > capacity && !grow()) return nullptr;
        const std::uintptr_t key = keyOf(block);
        block_record& r = slots[slot(key)];
        if (r.key == 0) {
            r = block_record{key, "", 0, nullptr, nullptr, nullptr, nullptr, 0};
            ++count;
        }
        return &r;
    }
    void remove(const void* block) noexcept {
        if (capacity == 0) return;
        std::size_t i = slot(keyOf(block));
        if (slots[i].key == 0) return;
        std::free(slots[i].made);
        std::free(slots[i].released);
        --count;
        // Backward shift: each later record of the run moves up when its home
        // does not lie between the hole and itself.
        for (std::size_t j = (i + 1) & (capacity - 1); slots[j].key != 0; j = (j + 1) & (capacity - 1)) {
            if (((j - home(slots[j].key)) & (capacity - 1)) >= ((j - i) & (capacity - 1))) {
                slots[i] = slots[j];
                i = j;
            }
        }
        slots[i].key = 0;
    }
    bool grow() noexcept {
        const std::size_t grown = capacity ? 2 * capacity : 256;
        auto* const bigger = static_cast<block_record*>(std::calloc(grown, sizeof(block_record)));
        if (!bigger) return false;
        block_record* const old = slots;
        const std::size_t oldCapacity = capacity;
        slots = bigger;
        capacity = grown;
        for (std::size_t i = 0; i < oldCapacity; ++i)
            if (old[i].key != 0) slots[slot(old[i].key)] = old[i];
        std::free(old);
        return true;
    }
};
// Constant-initialised and never destroyed; under table_lock.
inline block_table block_histories;

// In every mode: threads that share no block still share the table.
struct table_lock {
    table_lock() { immortal<std::mutex>().lock(); }
    ~table_lock() { immortal<std::mutex>().unlock(); }
    table_lock(const table_lock&) = delete;
    table_lock& operator=(const table_lock&) = delete;
};

// The stack of the caller of the library's recording function, return addresses
// as backtrace() gives them, the recording function's own left out.
CHECKEDPTR_NOINLINE inline recorded_stack capture() noexcept {
    recorded_stack s{};
#if defined(CHECKEDPTR_HAS_BACKTRACE)
    void* frames[recorded_frames + 1];
    const int n = backtrace(frames, recorded_frames + 1);
    for (int f = 1; f < n; ++f) s.pc[s.count++] = frames[f];
#endif
    return s;
}

// A switch of the history: 1 on, unset, empty or 0 off; anything else refused.
inline bool history_switch(setting s) {
    if (const std::string line = refused(s); !line.empty()) end_with_line(line);
    return setting_value(s) == "1";
}
// Whether the summary for CI is asked for (summary.h refuses a bad value as
// the program starts).
inline bool summary_asked() {
    return setting_value(setting::summary) == "1" || !setting_value(setting::exit_code).empty();
}

inline std::string history_text(const violation& v, int most);

CHECKEDPTR_COLD inline int read_recording() {
    // The detail's own refusal waits for the first violation, as it always has.
    int bits = setting_value(setting::detail) == "1" ? records_releases : 0;
    // Stored first, so that blocks made during a refusal's ending record nothing.
    int expected = -1;
    if (!recording_state.compare_exchange_strong(expected, bits, std::memory_order_relaxed)) return expected;
    if (history_switch(setting::origins)) bits |= records_origins | records_blocks;
    if (history_switch(setting::leaks) || summary_asked()) bits |= records_blocks | reports_leaks;
    recording_process.store(process_id(), std::memory_order_relaxed);
    if (bits != 0) history_lines.store(&history_text, std::memory_order_relaxed);
    recording_state.store(bits, std::memory_order_relaxed);
    return bits;
}

// What is recorded; the settings are read on the first call.
inline int recording() noexcept {
    const int bits = recording_state.load(std::memory_order_relaxed);
    return bits >= 0 ? bits : read_recording();
}

// A block made: known to the table, with its stack when origins are recorded.
CHECKEDPTR_COLD CHECKEDPTR_WING_INLINE void note_made(const void* block, std::string_view type,
                                                      std::int64_t (*bytes)(const void*),
                                                      std::uintptr_t (*storage)(const void*,
                                                                                std::uintptr_t&)) noexcept {
    const int bits = recording();
    if (!(bits & records_blocks)) return;
    recorded_stack* made = nullptr;
    if (bits & records_origins) {
        made = static_cast<recorded_stack*>(std::malloc(sizeof(recorded_stack)));
        if (made) *made = capture();
    }
    const table_lock lock;
    block_record* const r = block_histories.add(block);
    if (!r) return std::free(made);
    // A record left by a block at this address that was never let go (one
    // destroyed before the table knew it) is dropped.
    std::free(r->made);
    std::free(r->released);
    *r = block_record{block_table::keyOf(block), type.data(), type.size(), bytes, storage, made, nullptr, 0};
}

// Storage of a block released or moved: the bytes [from, to) it had, and where.
// `here` is the return address of the library's out-of-line recording call,
// `inner` that of the library function that made it and `outer` that of the
// dispose or reSize the user called (null when the same): whichever of the
// library's functions the compiler inlined into the user's, one of them names
// the user's line. A walk of the stack costs a microsecond, so it is taken only
// when origins are asked for too.
CHECKEDPTR_COLD CHECKEDPTR_WING_INLINE void note_released(
    const void* block, std::string_view type, std::int64_t (*bytes)(const void*),
    std::uintptr_t (*storage)(const void*, std::uintptr_t&), released_by by, std::uintptr_t from,
    std::uintptr_t to, const void* here, const void* inner, const void* outer) noexcept {
    const int bits = recording();
    if (!(bits & records_releases)) return;
    release_record record{static_cast<int>(by), from, to, {}};
    if (bits & records_origins) {
        record.at = capture();
    } else {
        // Inlined, inner and outer are the same frame's.
        for (const void* pc : {here, inner, outer})
            if (pc && (record.at.count == 0 || record.at.pc[record.at.count - 1] != pc))
                record.at.pc[record.at.count++] = pc;
    }
    const table_lock lock;
    block_record* const r = block_histories.add(block);
    if (!r) return;
    if (!r->bytes) {
        r->type = type.data();
        r->typeLength = type.size();
        r->bytes = bytes;
        r->storage = storage;
    }
    if (!r->released) {
        r->released = static_cast<release_record*>(std::malloc(recorded_releases * sizeof(release_record)));
        if (!r->released) return;
    }
    r->released[r->releases % recorded_releases] = record;
    ++r->releases;
}

// A block gone: its address may be a new block's next.
CHECKEDPTR_COLD CHECKEDPTR_WING_INLINE void note_gone(const void* block) noexcept {
    const table_lock lock;
    block_histories.remove(block);
}

// A dispose begun, called out of line from it; `inner` is the dispose's return
// address, as note_released's. Taken only when this is called: passed down from
// the user's dispose on every call, it made dispose slower with nothing
// recorded; the user's dispose is inlined into its caller instead, by force
// when unoptimised, so that `inner` lies in the user's code there.
CHECKEDPTR_COLD CHECKEDPTR_WING_INLINE void note_disposing(const void* inner) noexcept {
    disposing = 1;
    disposed_at[0] = CHECKEDPTR_RETURN_ADDRESS();
    disposed_at[1] = inner;
    disposed_at[2] = nullptr;
}

inline std::vector<const void*> call_sites(const recorded_stack& s) {
    std::vector<const void*> sites;
    sites.reserve(static_cast<std::size_t>(s.count));
    for (int f = 0; f < s.count; ++f) sites.push_back(call_site(s.pc[f]));
    return sites;
}

}  // namespace detail
}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {

// The history of v's block: the release of the storage v's position lies in (or,
// for a block without storage, its last release), and where it was made. Empty
// when nothing was recorded (CHECKEDPTR_DETAIL=1, CHECKEDPTR_ORIGINS=1).
CHECKEDPTR_WING_INLINE block_history history(const violation& v) {
    block_history h;
    if (!v.block || detail::recording_state.load(std::memory_order_relaxed) <= 0) return h;
    const detail::table_lock lock;
    const detail::block_record* const r = detail::block_histories.find(v.block);
    if (!r) return h;
    if (r->made) h.made_at = detail::call_sites(*r->made);
    const auto at = reinterpret_cast<std::uintptr_t>(v.position);
    const int kept = r->releases < detail::recorded_releases ? r->releases : detail::recorded_releases;
    const detail::release_record* found = nullptr;
    // A position in the live storage is in none that was released, even where
    // the allocator handed the same bytes out again.
    std::uintptr_t end = 0;
    const bool live = r->storage && at >= r->storage(v.block, end) && at < end;
    for (int k = 0; k < kept && !found && !live; ++k) {
        const detail::release_record& e = r->released[(r->releases - 1 - k) % detail::recorded_releases];
        if (at >= e.from && at < e.to) found = &e;
    }
    // A block without storage: the release that emptied it.
    if (!found && kept > 0 && v.count == 0)
        found = &r->released[(r->releases - 1) % detail::recorded_releases];
    if (found) {
        h.released = static_cast<released_by>(found->by);
        h.released_at = detail::call_sites(found->at);
    }
    return h;
}

}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {

// The stacks of v's history beneath its own, each under a line saying what
// happened there, the made-at last; `most` lines each.
inline std::string history_text(const violation& v, int most) {
    const block_history h = history(v);
    std::string text;
    if (h.released != released_by::nothing) {
        text += h.released == released_by::dispose ? "    storage released by dispose at:\n"
                                                   : "    storage released by reSize at:\n";
        text += stack_lines(h.released_at, most);
    }
    if (!h.made_at.empty()) text += "    block made at:\n" + stack_lines(h.made_at, most);
    return text;
}

// The blocks still alive at exit, by element type and, where recorded, the
// stack that made them.
struct leak_group {
    std::string_view type;
    const recorded_stack* made;
    std::size_t blocks;
    std::int64_t bytes;
};
struct leak_report {
    std::size_t blocks = 0;
    std::int64_t bytes = 0;
    std::vector<leak_group> groups;  // most bytes first
};

// Where the frames of the code that ended the process begin: the slot of the
// return address into it from the C library's exit machinery (exit(), its
// handlers, the dynamic linker's destructors), which the frames of the library's
// own functions at exit lie below. Words below it were left by calls that
// returned, and would hold leaked blocks as if frames did. `here` when it
// cannot be told.
CHECKEDPTR_SCANS_MEMORY inline std::uintptr_t frames_begin(std::uintptr_t here, std::uintptr_t end) {
#if defined(CHECKEDPTR_HAS_BACKTRACE) && defined(CHECKEDPTR_HAS_DLADDR)
    void* frames[64];
    const int n = backtrace(frames, 64);
    const auto in_libc = [](const void* pc) {
        Dl_info info{};
        if (dladdr(pc, &info) == 0 || !info.dli_fname) return false;
        std::string_view name = info.dli_fname;
        name.remove_prefix(name.rfind('/') == std::string_view::npos ? 0 : name.rfind('/') + 1);
        return name.substr(0, 7) == "libc.so" || name.substr(0, 3) == "ld-";
    };
    int f = 0;
    while (f < n && !in_libc(frames[f])) ++f;
    while (f < n && in_libc(frames[f])) ++f;
    if (f == 0 || f >= n) return here;
    const auto caller = reinterpret_cast<std::uintptr_t>(frames[f]);
    constexpr std::size_t word = sizeof(std::uintptr_t);
    for (std::uintptr_t at = (here + word - 1) / word * word; at + word <= end; at += word) {
        // NOLINTNEXTLINE(performance-no-int-to-ptr): a word of this thread's stack
        if (*reinterpret_cast<const std::uintptr_t*>(at) == caller) return at;
    }
#else
    static_cast<void>(end);
#endif
    return here;
}

// Which of the table's slots hold a block that the exiting thread's frames
// refer to, or that the storage of such a block refers to, in turn: their
// owners may still let them go, as at a return from main, so they are no
// leaks. Every word of those frames, to the end of the stack, is read as an
// address, as a leak checker reads a stack. Under table_lock.
CHECKEDPTR_SCANS_MEMORY inline std::vector<bool> held_by_frames(const block_table& t) {
    std::vector<bool> held(t.capacity, false);
#if defined(CHECKEDPTR_HAS_STACK_BOUNDS)
    pthread_attr_t attributes;
    if (t.count == 0 || pthread_getattr_np(pthread_self(), &attributes) != 0) return held;
    void* base = nullptr;
    std::size_t size = 0;
    const int got = pthread_attr_getstack(&attributes, &base, &size);
    pthread_attr_destroy(&attributes);
    const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    const auto low = reinterpret_cast<std::uintptr_t>(base);
    if (got != 0 || here < low || here - low >= size) return held;
    std::vector<std::pair<std::uintptr_t, std::uintptr_t>> ranges{
        {frames_begin(here, low + size), low + size}};
    constexpr std::size_t word = sizeof(std::uintptr_t);
    while (!ranges.empty()) {
        const auto [from, to] = ranges.back();
        ranges.pop_back();
        for (std::uintptr_t at = (from + word - 1) / word * word; at + word <= to && at >= from; at += word) {
            // Byte by byte, which any object's bytes may be read as; one load when optimised.
            // NOLINTNEXTLINE(performance-no-int-to-ptr): a word of the stack or of a block's storage
            const auto* const bytes = reinterpret_cast<const unsigned char*>(at);
            std::uintptr_t value = 0;
            for (std::size_t b = 0; b < word; ++b) value |= static_cast<std::uintptr_t>(bytes[b]) << (8 * b);
            if (value == 0) continue;
            // NOLINTNEXTLINE(performance-no-int-to-ptr): compared with the blocks' addresses only
            const std::size_t i = t.slot(block_table::keyOf(reinterpret_cast<const void*>(value)));
            const block_record& r = t.slots[i];
            if (r.key == 0 || held[i]) continue;
            held[i] = true;
            std::uintptr_t endOfStorage = 0;
            const std::uintptr_t storage = r.storage ? r.storage(r.block(), endOfStorage) : 0;
            if (storage != 0 && endOfStorage > storage) ranges.emplace_back(storage, endOfStorage);
        }
    }
#else
    static_cast<void>(t);
#endif
    return held;
}

// The blocks alive now that nothing the exiting thread can still reach holds.
inline leak_report find_leaks() {
    leak_report found;
    const table_lock lock;
    const block_table& t = block_histories;
    const std::vector<bool> held = held_by_frames(t);
    for (std::size_t i = 0; i < t.capacity; ++i) {
        const block_record& r = t.slots[i];
        if (r.key == 0 || !r.bytes || held[i]) continue;
        const std::string_view type(r.type, r.typeLength);
        const std::int64_t b = r.bytes(r.block());
        ++found.blocks;
        found.bytes += b;
        const auto same = [&](const leak_group& g) {
            if (g.type != type || !g.made != !r.made) return false;
            if (!r.made) return true;
            if (g.made->count != r.made->count) return false;
            for (int f = 0; f < r.made->count; ++f)
                if (g.made->pc[f] != r.made->pc[f]) return false;
            return true;
        };
        auto g = found.groups.begin();
        while (g != found.groups.end() && !same(*g)) ++g;
        if (g == found.groups.end()) {
            found.groups.push_back({type, r.made, 1, b});
        } else {
            ++g->blocks;
            g->bytes += b;
        }
    }
    std::sort(found.groups.begin(), found.groups.end(), [](const leak_group& a, const leak_group& b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.blocks > b.blocks;
    });
    return found;
}

// The report's lines; nothing when there are no leaks.
inline std::string leak_text(const leak_report& leaks) {
    if (leaks.blocks == 0) return {};
    const auto plural = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " block" : " blocks"); };
    std::string text = "checkedptr: " + plural(leaks.blocks) + " still alive at exit, " +
                       std::to_string(leaks.bytes) + " bytes\n";
    const bool stacks = read_frames().empty() && state.frames > 0;
#if defined(CHECKEDPTR_HAS_SPAWN)
    const bool named = stacks && choose_symbolizer().empty();
#else
    const bool named = stacks;
#endif
    for (const leak_group& g : leaks.groups) {
        text += "  " + plural(g.blocks) + " of " + std::string(g.type) + ", " + std::to_string(g.bytes) +
                " bytes" + (g.made ? ", made at:\n" : "\n");
        if (g.made && named) text += stack_lines(call_sites(*g.made), state.frames);
    }
    return text;
}

// How the report is written: leak_text, or the JSON line of the reports for
// CI (summary.h) when they are JSON.
inline std::atomic<std::string (*)(const leak_report&)> leak_lines{&leak_text};

// The leak report, once, after every static destructor of the program:
// called by the module's destructor, or by the summary's exit handler before
// it ends the process with its status. Not when the library itself ended the
// process, nor in a child forked from the process that read the settings: the
// frames left hold their pointers still.
inline void report_leaks() {
    static std::atomic<bool> done{false};
    const int bits = recording_state.load(std::memory_order_relaxed);
    if (bits <= 0 || !(bits & reports_leaks) || ended_by_library.load(std::memory_order_relaxed) ||
        recording_process.load(std::memory_order_relaxed) != process_id() || done.exchange(true))
        return;
    const leak_report leaks = find_leaks();
    if (leaks.blocks == 0) return;
    const std::string text = leak_lines.load(std::memory_order_relaxed)(leaks);
    if (!text.empty()) emit(text);
}
#if defined(__GNUC__)
__attribute__((destructor)) inline void report_leaks_at_exit() { report_leaks(); }
#endif

}  // namespace detail
}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

#endif  // CHECKEDPTR_ORIGINS_H
