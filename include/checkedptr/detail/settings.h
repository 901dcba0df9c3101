// checkedptr: the environment settings the library reads, by one table of
// names and checks, one reader and one number parser, and refused in one form:
// "NAME=value is not ...".
//
// Each setting is read once, at the moment its own header says (the first
// violation, the first diagnostic, the first release of storage, ...), but each
// is checked when the program starts (violation.h), so that a mistyped value is
// refused in a run that never fails a check too. What ends the process after a
// refusal is violation.h's end_with_line().
//
// Under secure execution (a setuid or setgid program), no setting picks a
// program or a file: CHECKEDPTR_SYMBOLIZER is not read, and a path in
// CHECKEDPTR_LOG leaves the diagnostics on standard output.
#ifndef CHECKEDPTR_SETTINGS_H
#define CHECKEDPTR_SETTINGS_H

#include <charconv>      // std::from_chars
#include <cstddef>       // std::size_t
#include <cstdlib>       // std::getenv
#include <limits>        // std::numeric_limits
#include <string>        // std::string
#include <string_view>   // std::string_view
#include <system_error>  // std::errc

#include "checkedptr/detail/config.h"  // fail_fast, CHECKEDPTR_HAS_*, CHECKEDPTR_MODE_NAMESPACE
#include "checkedptr/detail/system.h"  // getauxval, status_of: access, getuid, geteuid

#if !defined(CHECKEDPTR_HAS_AUXV) && !defined(CHECKEDPTR_HAS_POSIX_IO) && __has_include(<unistd.h>)
#include <unistd.h>  // getuid, geteuid
#define CHECKEDPTR_HAS_IDS 1
#endif

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {

// Where each is read: violation.h (on_violation, detail, max_violations,
// detail_frames), log.h (log), resolver.h (symbolizer), storage.h (quarantine),
// origins.h (origins, leaks); the reports for CI, all read when the program
// starts: summary.h (exit_code, summary, sarif, log_format) and suppressions.h
// (suppressions). A new setting: a name here and a row in setting_rows below,
// in this order.
enum class setting {
    on_violation,
    detail,
    max_violations,
    detail_frames,
    log,
    symbolizer,
    quarantine,
    origins,
    leaks,
    exit_code,
    summary,
    suppressions,
    log_format,
    sarif,
};

// A count written as decimal digits only: no sign, space or base prefix, and
// nothing after them. Digits beyond what N holds are a count no run reaches:
// N's largest. Yields false for anything else, empty included. Every count
// setting is read by it.
template <class N>
bool decimal_count(std::string_view value, N& n) noexcept {
    if (value.empty() || value[0] < '0' || value[0] > '9') return false;
    const char* const end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, n);
    if (stop != end) return false;
    if (error == std::errc::result_out_of_range) n = std::numeric_limits<N>::max();
    return error == std::errc{} || error == std::errc::result_out_of_range;
}

// Whether the program runs with privileges its caller does not have (setuid,
// setgid, file capabilities): the kernel's own answer where there is one.
inline bool secure_execution() noexcept {
#if defined(CHECKEDPTR_HAS_AUXV)
    constexpr unsigned long at_secure = 23;  // AT_SECURE
    return getauxval(at_secure) != 0;
#elif defined(CHECKEDPTR_HAS_POSIX_IO) || defined(CHECKEDPTR_HAS_IDS)
    return getuid() != geteuid() || getgid() != getegid();
#else
    return false;
#endif
}

// Whether path names a regular file this process may run.
inline bool is_program(const std::string& path) {
#if defined(CHECKEDPTR_HAS_POSIX_IO)
    file_status s;
    return status_of(path.c_str(), s) && (s.mode & file_type) == regular_file &&
           ::access(path.c_str(), X_OK) == 0;
#else
    static_cast<void>(path);
    return false;
#endif
}

// The directories a program is looked up in: PATH, but under secure execution
// the system's own, which the caller cannot choose.
inline std::string_view search_path() {
    if (secure_execution()) return "/usr/bin:/bin";
    const char* const env = std::getenv("PATH");
    return env ? env : "";
}

// The program a value names: itself when it has a '/', else the first of that
// name in search_path(); empty when there is none.
inline std::string program_named(std::string_view value) {
    if (value.find('/') != std::string_view::npos)
        return is_program(std::string(value)) ? std::string(value) : "";
    const std::string_view path = search_path();
    for (std::size_t from = 0; from <= path.size();) {
        std::size_t to = path.find(':', from);
        if (to == std::string_view::npos) to = path.size();
        const std::string_view dir = path.substr(from, to - from);
        from = to + 1;
        std::string candidate =
            (dir.empty() ? std::string(".") : std::string(dir)) + "/" + std::string(value);
        if (is_program(candidate)) return candidate;
    }
    return {};
}

// Why each setting refuses a value (the words after "NAME=value "), or null when
// the value is accepted; an empty value is as good as unset for every one.
inline const char* refuses_on_violation(std::string_view v) {
    if (fail_fast && v == "continue")
        return "is refused: this program was built with CHECKEDPTR_FAIL_FAST, so every violation ends it";
    return v.empty() || v == "continue" || v == "exit" || v == "abort"
               ? nullptr
               : "is not one of: continue, exit, abort";
}
// CHECKEDPTR_DETAIL, and the other switches (CHECKEDPTR_ORIGINS, CHECKEDPTR_LEAKS).
inline const char* refuses_detail(std::string_view v) {
    return v.empty() || v == "0" || v == "1" ? nullptr : "is not one of: 0, 1";
}
inline const char* refuses_max_violations(std::string_view v) {
    long long n = 0;
    return v.empty() || (decimal_count(v, n) && n > 0) ? nullptr : "is not a positive integer";
}
inline const char* refuses_detail_frames(std::string_view v) {
    int n = 0;
    return v.empty() || decimal_count(v, n) ? nullptr : "is not a whole number";
}
inline const char* refuses_log(std::string_view v) {
    return v.empty() || v == "stdout" || v == "stderr" || v.find('/') != std::string_view::npos
               ? nullptr
               : "is not one of: stdout, stderr, a path with a /";
}
inline const char* refuses_symbolizer(std::string_view v) {
    return v.empty() || !program_named(v).empty() ? nullptr : "is not a program that can be run";
}
inline const char* refuses_quarantine(std::string_view v) {
    unsigned long long n = 0;
    return v.empty() || decimal_count(v, n) ? nullptr : "is not a number of bytes";
}
inline const char* refuses_exit_code(std::string_view v) {
    int n = 0;
    return v.empty() || (decimal_count(v, n) && n >= 1 && n <= 255) ? nullptr
                                                                    : "is not a whole number from 1 to 255";
}
inline const char* refuses_log_format(std::string_view v) {
    return v.empty() || v == "text" || v == "json" ? nullptr : "is not one of: text, json";
}
// A path whose file is opened when the program starts (summary.h), and refused then.
inline const char* refuses_nothing(std::string_view) { return nullptr; }

// What a setting may pick that a caller must not pick for a privileged program.
enum class picks { nothing, file, program };

struct setting_row {
    const char* name;
    const char* (*refuses)(std::string_view value);
    setting id;
    picks what;
};

inline constexpr setting_row setting_rows[] = {
    {"CHECKEDPTR_ON_VIOLATION", refuses_on_violation, setting::on_violation, picks::nothing},
    {"CHECKEDPTR_DETAIL", refuses_detail, setting::detail, picks::nothing},
    {"CHECKEDPTR_MAX_VIOLATIONS", refuses_max_violations, setting::max_violations, picks::nothing},
    {"CHECKEDPTR_DETAIL_FRAMES", refuses_detail_frames, setting::detail_frames, picks::nothing},
    {"CHECKEDPTR_LOG", refuses_log, setting::log, picks::file},
    {"CHECKEDPTR_SYMBOLIZER", refuses_symbolizer, setting::symbolizer, picks::program},
    {"CHECKEDPTR_QUARANTINE", refuses_quarantine, setting::quarantine, picks::nothing},
    {"CHECKEDPTR_ORIGINS", refuses_detail, setting::origins, picks::nothing},
    {"CHECKEDPTR_LEAKS", refuses_detail, setting::leaks, picks::nothing},
    {"CHECKEDPTR_EXIT_CODE", refuses_exit_code, setting::exit_code, picks::nothing},
    {"CHECKEDPTR_SUMMARY", refuses_detail, setting::summary, picks::nothing},
    {"CHECKEDPTR_SUPPRESSIONS", refuses_nothing, setting::suppressions, picks::file},
    {"CHECKEDPTR_LOG_FORMAT", refuses_log_format, setting::log_format, picks::nothing},
    {"CHECKEDPTR_SARIF", refuses_nothing, setting::sarif, picks::file},
};

constexpr const setting_row& row_of(setting s) noexcept { return setting_rows[static_cast<int>(s)]; }

constexpr bool rows_in_order() noexcept {
    for (std::size_t i = 0; i < sizeof setting_rows / sizeof setting_rows[0]; ++i)
        if (static_cast<std::size_t>(setting_rows[i].id) != i) return false;
    return true;
}
static_assert(rows_in_order(), "setting_rows lists the settings in the order of enum setting");

inline const char* setting_name(setting s) noexcept { return row_of(s).name; }

// The setting's value in the environment; empty when it is unset, and under
// secure execution when it would pick a program, or a file by its path.
inline std::string_view setting_value(setting s) noexcept {
    const char* const env = std::getenv(setting_name(s));
    const std::string_view value = env ? env : "";
    if (row_of(s).what != picks::nothing && secure_execution() &&
        (row_of(s).what == picks::program || value.find('/') != std::string_view::npos))
        return {};
    return value;
}

// The line that refuses value for s, e.g. "CHECKEDPTR_DETAIL=2 is not one of: 0, 1".
inline std::string refusal(setting s, std::string_view value, std::string_view why) {
    std::string line = setting_name(s);
    line += '=';
    line += value;
    line += ' ';
    line += why;
    return line;
}

// The line that refuses the setting's value now in the environment, or an
// empty string when it is accepted.
inline std::string refused(setting s) {
    const std::string_view value = setting_value(s);
    const char* const why = row_of(s).refuses(value);
    return why ? refusal(s, value, why) : std::string();
}

// The line that refuses the first setting in the table whose value is refused,
// or an empty string: one pass over the table, a getenv each.
inline std::string first_refused() {
    for (const setting_row& row : setting_rows)
        if (std::string line = refused(row.id); !line.empty()) return line;
    return {};
}

}  // namespace detail
}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

#endif  // CHECKEDPTR_SETTINGS_H
