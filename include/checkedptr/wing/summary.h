// checkedptr: a run for CI: it goes on through every violation and then fails
// (CHECKEDPTR_EXIT_CODE), with a summary at exit (CHECKEDPTR_SUMMARY), one report
// per place, suppressions (suppressions.h) and the machine-readable reports
// (CHECKEDPTR_LOG_FORMAT, CHECKEDPTR_SARIF: reports.h); with the summary, the
// blocks alive at exit (origins.h).
//
// Every one of these settings is read when the program starts, before its
// static constructors, and a bad value is refused then. Given none, nothing here
// runs after that and the library prints what it always did.
//
// The exit code: an exit handler registered when the program is loaded, before
// any constructor of the program or of its shared libraries, runs after every
// exit handler and static destructor, whenever registered. There, after the
// summary and the SARIF log, a process that would end with status 0 after a
// violation that was not suppressed flushes its streams and ends with the
// chosen status instead; a status the program chose is kept. quick_exit, _Exit and abort run no exit
// handler, so they end as they always did.
#ifndef CHECKEDPTR_SUMMARY_H
#define CHECKEDPTR_SUMMARY_H

#include <algorithm>    // std::stable_sort
#include <cerrno>       // errno
#include <cstdint>      // std::uint64_t
#include <cstdio>       // std::fopen, std::fflush
#include <cstdlib>      // std::getenv, std::atexit
#include <cstring>      // std::strerror
#include <iostream>     // std::cout, std::cerr, std::clog
#include <string>       // std::string
#include <string_view>  // std::string_view
#include <utility>      // std::pair
#include <vector>       // std::vector

#include "checkedptr/detail/config.h"      // CHECKEDPTR_HAS_ON_EXIT, CHECKEDPTR_EARLY_CONSTRUCTOR, fail_fast
#include "checkedptr/detail/settings.h"    // setting_value, decimal_count, refusal
#include "checkedptr/detail/threads.h"     // library_guard
#include "checkedptr/wing/engine.h"        // state, detail_text, end_with_line
#include "checkedptr/wing/log.h"           // open_log, marker_line, expand_path, logging_apart
#include "checkedptr/wing/origins.h"       // report_leaks, leak_lines
#include "checkedptr/wing/records.h"       // records, place_of, kind_name
#include "checkedptr/wing/reports.h"       // json_report, sarif_log
#include "checkedptr/wing/suppressions.h"  // read_suppressions, suppressed

#if defined(CHECKEDPTR_HAS_POSIX_IO)
#include <unistd.h>  // _exit
#endif

namespace checkedptr::detail {

// With CHECKEDPTR_THREADS, changed only before the program's own code runs,
// and then read under library_guard.
struct run_state {
    bool started = false;
    std::string refused;  // the refusal of a setting, written once the streams are ready
    int exit_code = 0;    // CHECKEDPTR_EXIT_CODE; 0 when unset
    bool summary = false;
    bool json = false;
    std::string sarif;  // the SARIF log's path, %p expanded
    std::vector<suppression> rules;
    std::size_t current = 0;   // the place of the violation being reported
    std::uint64_t number = 0;  // its number among those not suppressed
    bool finished = false;     // the exit handler has run
};
inline run_state& run() {
    alignas(run_state) static unsigned char bytes[sizeof(run_state)];
    static run_state* const state = ::new (static_cast<void*>(bytes)) run_state;
    return *state;
}

// How a place is written in the summary: its first frame of the user's code.
inline std::string place_text(const place& p) {
    if (p.frames.empty()) return "?";
    const frame& f = p.frames.front();
    std::string text = f.function.empty() ? std::string() : f.function + " ";
    if (!f.file.empty()) return text + f.file + ":" + std::to_string(f.line);
    return text + f.module + "+" + hex(f.offset);
}

// The summary: the violations by kind, the suppressed, and the places with
// their counts, most frequent first, the first ten.
inline std::string summary_text() {
    const records_state& r = records();
    std::vector<std::pair<std::string, std::uint64_t>> places;  // "kind at place", count
    std::vector<const place*> firsts;
    for (const place& p : r.places) {
        if (p.suppressed || p.seen == 0) continue;
        const std::string key = std::string(kind_name(p.kind)) + " at " + place_text(p);
        bool merged = false;
        for (auto& [text, n] : places)
            if (text == key) {
                n += p.seen;
                merged = true;
            }
        if (!merged) {
            places.emplace_back(key, p.seen);
            firsts.push_back(&p);
        }
    }
    std::vector<std::size_t> order(places.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return places[a].second > places[b].second; });
    constexpr std::size_t shown = 10;
    const std::string pid = std::to_string(process_id());
    if (run().json) {
        std::string out = R"({"tool":"checkedptr","summary":{"violations":)" + std::to_string(r.total) +
                          ",\"suppressed\":" + std::to_string(r.suppressed) + ",\"kinds\":{";
        bool any = false;
        for (int k = 0; k < violation_kinds; ++k) {
            if (r.kinds[k] == 0) continue;
            out += std::string(any ? "," : "") + json_string(kind_name(static_cast<violation_kind>(k))) +
                   ":" + std::to_string(r.kinds[k]);
            any = true;
        }
        out += "},\"places\":[";
        for (std::size_t i = 0; i < order.size() && i < shown; ++i) {
            const place& p = *firsts[order[i]];
            out += std::string(i ? "," : "") + "{\"kind\":" + json_string(kind_name(p.kind)) +
                   ",\"times\":" + std::to_string(places[order[i]].second) +
                   ",\"frames\":" + json_frames({p.frames.empty() ? frame{} : p.frames.front()}) + "}";
        }
        out += "],\"more_places\":" + std::to_string(order.size() > shown ? order.size() - shown : 0) +
               "},\"pid\":" + pid + ",\"program\":" + json_string(program_path()) + "}\n";
        return out;
    }
    std::string out =
        "checkedptr summary: " + std::to_string(r.total) + (r.total == 1 ? " violation" : " violations");
    if (r.total > 0) {
        out += " (";
        bool any = false;
        for (int k = 0; k < violation_kinds; ++k) {
            if (r.kinds[k] == 0) continue;
            out += std::string(any ? ", " : "") + kind_name(static_cast<violation_kind>(k)) + " " +
                   std::to_string(r.kinds[k]);
            any = true;
        }
        out += ") at " + std::to_string(places.size()) + (places.size() == 1 ? " place" : " places");
    }
    out += ", " + std::to_string(r.suppressed) + " suppressed\n";
    for (std::size_t i = 0; i < order.size() && i < shown; ++i)
        out += "  " + std::to_string(places[order[i]].second) + " " + places[order[i]].first + "\n";
    if (order.size() > shown) out += "  and " + std::to_string(order.size() - shown) + " more places\n";
    return out;
}

// Sees each violation before it is counted: its place, whether a rule
// suppresses it, the counts.
inline bool observe(const violation& v) {
    records_state& r = records();
    place& p = place_of(v);
    if (p.seen == 0 && !p.suppressed)
        p.suppressed = !run().rules.empty() && suppressed(run().rules, v.kind, p.frames);
    if (p.suppressed) {
        ++r.suppressed;
        return !fail_fast;
    }
    ++p.seen;
    ++r.total;
    ++r.kinds[static_cast<int>(v.kind)];
    if (p.seen == 1) p.first = r.total;
    run().current = static_cast<std::size_t>(&p - r.places.data());
    run().number = r.total;
    return false;
}

// The default handler's text: the diagnostic line, then for the first
// violation at a place its detail line and stack, and for a later one a
// reference to the first; or the JSON line.
inline std::string report(const violation& v, int detail, std::string& refusal) {
    records_state& r = records();
    const bool observed = run().current < r.places.size() && run().number > 0 &&
                          r.places[run().current].kind == v.kind &&
                          r.places[run().current].calls.front() == v.caller;
    place& p = observed ? r.places[run().current] : place_of(v);  // a handler's own call of it
    if (run().json)
        return json_report(v, p, observed && p.seen == 1 ? p.history : name_history(v),
                           observed ? run().number : 0, process_id(), program_path(), test_now());
    std::string text = (logging_apart() ? marker_line() : std::string()) + message(v.kind);
    if (detail != 1) return text;
    if (observed && p.seen > 1)
        return text + "    index " + std::to_string(v.index) + ", count " + std::to_string(v.count) +
               ", at the place of violation " + std::to_string(p.first) + " (" + std::to_string(p.seen) +
               " times there)\n";
    const std::string more = detail_text(v, refusal);
    return refusal.empty() ? text + more : text;
}

// The blocks alive at exit as one line of JSON, with the frames that made each
// group where they were recorded.
inline std::string json_leaks(const leak_report& leaks) {
    std::string out = R"({"tool":"checkedptr","leaks":{"blocks":)" + std::to_string(leaks.blocks) +
                      ",\"bytes\":" + std::to_string(leaks.bytes) + ",\"groups\":[";
    for (const leak_group& g : leaks.groups) {
        out +=
            std::string(&g == leaks.groups.data() ? "" : ",") + "{\"type\":" + json_string(g.type) +
            ",\"blocks\":" + std::to_string(g.blocks) + ",\"bytes\":" + std::to_string(g.bytes) +
            ",\"made_at\":" + (g.made ? json_frames(name_calls(call_sites(*g.made))) : std::string("null")) +
            "}";
    }
    return out + "]},\"pid\":" + std::to_string(process_id()) +
           ",\"program\":" + json_string(program_path()) + "}\n";
}

inline void write_sarif() {
    const std::string text = sarif_log(records(), process_id(), program_path());
    if (std::FILE* const f = std::fopen(run().sarif.c_str(), "w")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

// Last of the program's exit handlers: the summary, the SARIF log, then the
// status.
inline void at_exit(int status) {
    const library_guard lock;
    run_state& s = run();
    if (!s.started || s.finished || !s.refused.empty()) return;
    s.finished = true;
    if (s.summary || s.exit_code != 0) {
        const std::string text = summary_text();
        emit(!s.json && logging_apart() ? marker_line() + text : text);
    }
    if (!s.sarif.empty()) write_sarif();
    if (s.exit_code == 0 || status != 0 || records().total == 0) return;
    // Ended here, the process runs no module destructor: the leaks come now,
    // after the program's static destructors still.
    report_leaks();
    std::cout.flush();
    std::cerr.flush();
    std::clog.flush();
    std::fflush(nullptr);
#if defined(CHECKEDPTR_HAS_POSIX_IO)
    ::_exit(s.exit_code);
#else
    std::_Exit(s.exit_code);
#endif
}
#if defined(CHECKEDPTR_HAS_ON_EXIT)
inline void on_exit_handler(int status, void*) { at_exit(status); }
#else
inline void atexit_handler() { at_exit(0); }
#endif

// Registers the exit handler once: from an executable's pre-initialisation,
// before any other exit handler or static destructor of any module is
// registered, so that it runs after all of them; else when the settings are read.
inline bool exit_handler_registered = false;
inline void register_exit_handler() noexcept {
    if (exit_handler_registered) return;
    exit_handler_registered = true;
#if defined(CHECKEDPTR_HAS_ON_EXIT)
    ::on_exit(on_exit_handler, nullptr);
#else
    std::atexit(atexit_handler);
#endif
}
#if defined(CHECKEDPTR_PREINIT)
// Only the registration, no allocation: nothing else of the process is ready
// yet, not even getenv(), so the environment comes as the third argument.
inline void preinit_exit_handler(int, char**, char** environment) noexcept {
    for (char** e = environment; e && *e; ++e)
        for (const setting each : {setting::exit_code, setting::summary, setting::sarif}) {
            const std::string_view name = setting_name(each);
            const std::string_view entry = *e;
            if (entry.size() > name.size() + 1 && entry.substr(0, name.size()) == name &&
                entry[name.size()] == '=')
                register_exit_handler();
        }
}
// One per file, of internal linkage: an entry of a COMDAT group would not be
// given the section's type.
CHECKEDPTR_PREINIT static void (*const preinit_exit)(int, char**, char**) = preinit_exit_handler;
#endif

// Reads every setting of this header; yields the line that refuses one, or an
// empty string.
inline std::string read_run_settings(run_state& s) {
    // The values the settings table refuses, in its words; then what they mean.
    for (const setting each : {setting::exit_code, setting::summary, setting::log_format})
        if (std::string line = refused(each); !line.empty()) return line;
    if (const std::string_view v = setting_value(setting::exit_code); !v.empty()) {
        int n = 0;
        decimal_count(v, n);
#if !defined(CHECKEDPTR_HAS_ON_EXIT)
        return refusal(setting::exit_code, v,
                       "is refused: this platform does not tell an exit handler the status");
#endif
        s.exit_code = n;
    }
    s.summary = setting_value(setting::summary) == "1";
    s.json = setting_value(setting::log_format) == "json";
    if (const std::string_view v = setting_value(setting::sarif); !v.empty() && !secure_execution()) {
        s.sarif = expand_path(v);
        std::FILE* const f = std::fopen(s.sarif.c_str(), "w");  // a log of no result until the end
        if (!f) return refusal(setting::sarif, v, std::string("cannot be written: ") + std::strerror(errno));
        const std::string empty = sarif_log(records(), process_id(), program_path());
        std::fwrite(empty.data(), 1, empty.size(), f);
        std::fclose(f);
    }
    if (const std::string_view v = setting_value(setting::suppressions); !v.empty() && !secure_execution()) {
        if (fail_fast)
            return refusal(
                setting::suppressions, v,
                "is refused: this program was built with CHECKEDPTR_FAIL_FAST, so every violation ends it");
        if (std::string why = read_suppressions(v, s.rules); !why.empty()) return why;
    }
    return {};
}

// Reads the settings, once, as early as the program allows; with any of them
// given, hooks the reports into the violations and registers the exit handler.
// A refusal waits for start_reports(), when the streams are ready.
inline void begin_reports() {
    run_state& s = run();
    if (s.started) return;
    s.started = true;
    bool any = false;
    for (const setting each :
         {setting::exit_code, setting::summary, setting::log_format, setting::sarif, setting::suppressions})
        any = any || !setting_value(each).empty();
    if (!any) return;
    s.refused = read_run_settings(s);
    if (s.refused.empty()) s.refused = open_log();
#if defined(CHECKEDPTR_HAS_SPAWN)
    if (s.refused.empty()) s.refused = choose_symbolizer();
#endif
    if (!s.refused.empty()) return;
    state.observe = observe;
    state.report = report;
    if (s.json) leak_lines.store(&json_leaks, std::memory_order_relaxed);
    if (s.exit_code != 0 || s.summary || !s.sarif.empty()) register_exit_handler();
}

#if defined(CHECKEDPTR_EARLY_CONSTRUCTOR)
CHECKEDPTR_EARLY_CONSTRUCTOR inline void begin_reports_early() { begin_reports(); }
#endif

// Ends the process with the refusal of a setting, once the standard streams
// are there to write it.
inline bool start_reports() {
    begin_reports();
    if (!run().refused.empty()) {
        const std::ios_base::Init streams;  // std::cout may not be made yet in a static constructor
        end_with_line(run().refused);
    }
    return true;
}
inline const bool reports_started = start_reports();

}  // namespace checkedptr::detail

#endif  // CHECKEDPTR_SUMMARY_H
