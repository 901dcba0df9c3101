// checkedptr: suppressions (CHECKEDPTR_SUPPRESSIONS), violations known and let
// be.
//
// The file holds one rule a line, KIND:PATTERN, `#` starting a comment: KIND is
// a kind's name (kind_name(), e.g. out_of_range) or `*`, and PATTERN a glob
// (`*` any run of characters, `?` one) found anywhere in the function, the
// source file or the module of a frame of the violation's stack; a `^` first or
// a `$` last ties it to that end. A suppressed violation prints nothing and
// counts toward neither the limit nor the exit code; the summary counts it.
// The file is read when the program starts, and a line that is no rule is
// refused then, with its number.
#ifndef CHECKEDPTR_SUPPRESSIONS_H
#define CHECKEDPTR_SUPPRESSIONS_H

#include <cerrno>       // errno
#include <cstdio>       // std::fopen, std::fgets
#include <cstring>      // std::strerror
#include <string>       // std::string
#include <string_view>  // std::string_view
#include <vector>       // std::vector

#include "checkedptr/detail/settings.h"  // setting_value, refusal
#include "checkedptr/wing/engine.h"      // violation_kind
#include "checkedptr/wing/records.h"     // frame, kind_name, violation_kinds

namespace checkedptr::detail {

struct suppression {
    int kind;  // a violation_kind, or -1 for every kind
    std::string pattern;
    bool from_start;
    bool to_end;
};

// Whether glob matches all of text: `*` any run, `?` one character.
inline bool glob_matches(std::string_view glob, std::string_view text) {
    std::size_t g = 0;
    std::size_t t = 0;
    std::size_t star = std::string_view::npos;
    std::size_t resume = 0;
    while (t < text.size()) {
        if (g < glob.size() && (glob[g] == '?' || glob[g] == text[t])) {
            ++g;
            ++t;
        } else if (g < glob.size() && glob[g] == '*') {
            star = g++;
            resume = t;
        } else if (star != std::string_view::npos) {
            g = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (g < glob.size() && glob[g] == '*') ++g;
    return g == glob.size();
}

inline bool rule_matches(const suppression& s, std::string_view text) {
    if (text.empty()) return false;
    const std::string glob = (s.from_start ? "" : "*") + s.pattern + (s.to_end ? "" : "*");
    return glob_matches(glob, text);
}

// Whether a rule suppresses a violation of kind k at frames.
inline bool suppressed(const std::vector<suppression>& rules, violation_kind k,
                       const std::vector<frame>& frames) {
    for (const suppression& s : rules) {
        if (s.kind >= 0 && s.kind != static_cast<int>(k)) continue;
        for (const frame& f : frames)
            if (rule_matches(s, f.function) || rule_matches(s, f.file) || rule_matches(s, f.module))
                return true;
    }
    return false;
}

// One line of the file as a rule; false for a line that is none (why says
// why), true with kind -2 for a blank or comment line.
inline bool parse_rule(std::string_view line, suppression& rule, std::string& why) {
    if (const std::size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!line.empty() && blank(line.front())) line.remove_prefix(1);
    while (!line.empty() && blank(line.back())) line.remove_suffix(1);
    rule = {-2, {}, false, false};
    if (line.empty()) return true;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        why = "is not KIND:PATTERN";
        return false;
    }
    const std::string_view kind = line.substr(0, colon);
    std::string_view pattern = line.substr(colon + 1);
    while (!pattern.empty() && blank(pattern.front())) pattern.remove_prefix(1);
    if (kind == "*") rule.kind = -1;
    for (int k = 0; k < violation_kinds; ++k)
        if (kind == kind_name(static_cast<violation_kind>(k))) rule.kind = k;
    if (rule.kind == -2) {
        why = "names no kind of violation (";
        for (int k = 0; k < violation_kinds; ++k)
            why += std::string(kind_name(static_cast<violation_kind>(k))) + ", ";
        why += "or *)";
        return false;
    }
    rule.from_start = !pattern.empty() && pattern.front() == '^';
    if (rule.from_start) pattern.remove_prefix(1);
    rule.to_end = !pattern.empty() && pattern.back() == '$';
    if (rule.to_end) pattern.remove_suffix(1);
    if (pattern.empty()) {
        why = "has no pattern";
        return false;
    }
    rule.pattern = std::string(pattern);
    return true;
}

// Reads the file path names into rules; yields the line that refuses it, or
// an empty string.
inline std::string read_suppressions(std::string_view path, std::vector<suppression>& rules) {
    std::FILE* const file = std::fopen(std::string(path).c_str(), "r");
    if (!file)
        return refusal(setting::suppressions, path, std::string("cannot be opened: ") + std::strerror(errno));
    std::string failure;
    std::string line;
    int number = 1;
    char chunk[512];
    for (bool more = true; more && failure.empty();) {
        more = std::fgets(chunk, sizeof chunk, file) != nullptr;
        if (more) line += chunk;
        if (more && (line.empty() || line.back() != '\n')) continue;  // the rest of a long line
        if (!more && line.empty()) break;
        suppression rule;
        std::string why;
        if (!parse_rule(line, rule, why)) {
            if (!line.empty() && line.back() == '\n') line.pop_back();
            std::string text = "line " + std::to_string(number) + ": \"";
            text += line;
            text += "\" ";
            text += why;
            failure = refusal(setting::suppressions, path, text);
        } else if (rule.kind != -2) {
            rules.push_back(rule);
        }
        line.clear();
        ++number;
    }
    std::fclose(file);
    return failure;
}

}  // namespace checkedptr::detail

#endif  // CHECKEDPTR_SUPPRESSIONS_H
