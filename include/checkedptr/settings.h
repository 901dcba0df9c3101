// checkedptr: the environment settings the library reads, by one table of
// names and one reader, and refused in one form: "NAME=value is not ...".
//
// Each setting is read once, at the moment its own header says (the first
// violation, the first diagnostic, the first release of storage, ...); only the
// reading and the wording of a refusal are shared here. What ends the process
// after a refusal is violation.h's end_with_line().
#ifndef CHECKEDPTR_SETTINGS_H
#define CHECKEDPTR_SETTINGS_H

#include <charconv>      // std::from_chars
#include <cstdlib>       // std::getenv
#include <limits>        // std::numeric_limits
#include <string>        // std::string
#include <string_view>   // std::string_view
#include <system_error>  // std::errc

#include "checkedptr/config.h"  // CHECKEDPTR_MODE_NAMESPACE: the mode's own names

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {

// Where each is read: violation.h (on_violation, detail, max_violations,
// detail_frames), log.h (log), resolver.h (symbolizer), storage.h (quarantine),
// origins.h (origins, leaks).
enum class setting {
    on_violation,
    detail,
    max_violations,
    detail_frames,
    log,
    symbolizer,
    quarantine,
    origins,
    leaks
};

inline const char* setting_name(setting s) noexcept {
    switch (s) {
        case setting::on_violation:
            return "CHECKEDPTR_ON_VIOLATION";
        case setting::detail:
            return "CHECKEDPTR_DETAIL";
        case setting::max_violations:
            return "CHECKEDPTR_MAX_VIOLATIONS";
        case setting::detail_frames:
            return "CHECKEDPTR_DETAIL_FRAMES";
        case setting::log:
            return "CHECKEDPTR_LOG";
        case setting::symbolizer:
            return "CHECKEDPTR_SYMBOLIZER";
        case setting::quarantine:
            return "CHECKEDPTR_QUARANTINE";
        case setting::origins:
            return "CHECKEDPTR_ORIGINS";
        case setting::leaks:
            return "CHECKEDPTR_LEAKS";
    }
    return "";
}

// The setting's value in the environment; empty when it is unset.
inline std::string_view setting_value(setting s) noexcept {
    const char* const env = std::getenv(setting_name(s));
    return env ? env : "";
}

// A count written as decimal digits only: no sign, space or base prefix, and
// nothing after them. Digits beyond what N holds are a count no run reaches:
// N's largest. Yields false for anything else, empty included.
template <class N>
bool decimal_count(std::string_view value, N& n) noexcept {
    if (value.empty() || value[0] < '0' || value[0] > '9') return false;
    const char* const end = value.data() + value.size();
    const auto [stop, error] = std::from_chars(value.data(), end, n);
    if (stop != end) return false;
    if (error == std::errc::result_out_of_range) n = std::numeric_limits<N>::max();
    return error == std::errc{} || error == std::errc::result_out_of_range;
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

}  // namespace detail
}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

#endif  // CHECKEDPTR_SETTINGS_H
