// checkedptr: the machine-readable reports: a JSON object per violation
// (CHECKEDPTR_LOG_FORMAT=json), and a SARIF 2.1.0 log of the run's places
// (CHECKEDPTR_SARIF), for a CI system to annotate the user's lines.
//
// Both are made from the records of records.h. A record's stacks are a list,
// each with a title, so that more of them (where a block was made or released)
// can stand beside the violation's own.
#ifndef CHECKEDPTR_REPORTS_H
#define CHECKEDPTR_REPORTS_H

#include <cstddef>      // std::size_t
#include <cstdint>      // std::uint64_t
#include <string>       // std::string, std::to_string
#include <string_view>  // std::string_view
#include <vector>       // std::vector

#include "checkedptr/detail/output.h"  // hex
#include "checkedptr/version.h"        // CHECKEDPTR_VERSION_MAJOR, ...
#include "checkedptr/wing/engine.h"    // message
#include "checkedptr/wing/origins.h"   // released_by
#include "checkedptr/wing/records.h"   // place, frame, kind_name

namespace checkedptr::detail {

// text as a JSON string, quotes included.
inline std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            const char* const digits = "0123456789abcdef";
            out += "\\u00";
            out += digits[u >> 4];
            out += digits[u & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// A kind's diagnostic line without its indent and newline.
inline std::string_view plain_message(violation_kind k) {
    std::string_view m = message(k);
    while (!m.empty() && m.front() == ' ') m.remove_prefix(1);
    if (!m.empty() && m.back() == '\n') m.remove_suffix(1);
    return m;
}

// The record of one stack: a title and its frames.
struct titled_stack {
    std::string title;
    const std::vector<frame>* frames;
};

inline std::string json_frames(const std::vector<frame>& frames) {
    std::string out = "[";
    for (const frame& f : frames) {
        out += (out.size() > 1 ? ",{" : "{");
        out += "\"module\":" + json_string(f.module) + ",\"offset\":" + json_string(hex(f.offset));
        out += ",\"function\":" + (f.function.empty() ? std::string("null") : json_string(f.function));
        out += ",\"file\":" + (f.file.empty() ? std::string("null") : json_string(f.file));
        out += ",\"line\":" + (f.line > 0 ? std::to_string(f.line) : std::string("null")) + "}";
    }
    return out + "]";
}

inline std::string json_stacks(const std::vector<titled_stack>& stacks) {
    std::string out = "[";
    for (const titled_stack& s : stacks)
        out += (out.size() > 1 ? ",{\"title\":" : "{\"title\":") + json_string(s.title) +
               ",\"frames\":" + json_frames(*s.frames) + "}";
    return out + "]";
}

// The stacks of a report: the violation's, then those of its block's history,
// each under the title its lines have in the text report.
inline std::vector<titled_stack> report_stacks(const std::vector<frame>& violation, const named_history& h) {
    std::vector<titled_stack> stacks{{"violation", &violation}};
    if (h.released != released_by::nothing && !h.releasedAt.empty())
        stacks.push_back({h.released == released_by::dispose ? "storage released by dispose"
                                                             : "storage released by reSize",
                          &h.releasedAt});
    if (!h.madeAt.empty()) stacks.push_back({"block made", &h.madeAt});
    return stacks;
}

// One violation as one line of JSON; number is its place in the run, p its
// place, h its block's history.
inline std::string json_report(const violation& v, const place& p, const named_history& h,
                               std::uint64_t number, long pid, const std::string& program,
                               const std::string& test) {
    std::string out = R"({"tool":"checkedptr","violation":)" + std::to_string(number);
    out +=
        ",\"kind\":" + json_string(kind_name(v.kind)) + ",\"message\":" + json_string(plain_message(v.kind));
    out += ",\"index\":" + std::to_string(v.index) + ",\"count\":" + std::to_string(v.count);
    out += ",\"type\":" + json_string(v.type);
    out += ",\"first_at_place\":" + std::to_string(p.first) + ",\"times_at_place\":" + std::to_string(p.seen);
    out += ",\"pid\":" + std::to_string(pid) + ",\"program\":" + json_string(program);
    out += ",\"test\":" + (test.empty() ? std::string("null") : json_string(test));
    out += ",\"stacks\":" + json_stacks(report_stacks(p.frames, h)) + "}\n";
    return out;
}

// A path as a file URI, each byte beyond the unreserved ones and '/' escaped.
inline std::string file_uri(std::string_view path) {
    std::string out = "file://";
    if (path.empty() || path.front() != '/') out += '/';
    const char* const digits = "0123456789ABCDEF";
    for (const char c : path) {
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            out += c;
        } else {
            out += '%';
            out += digits[u >> 4];
            out += digits[u & 15];
        }
    }
    return out;
}

// A SARIF location of a frame: its file and line, its function, its module
// (or, for a related location, what happened there).
inline std::string sarif_location(const frame& f, const std::string& related = {}, int id = 0) {
    std::string out = related.empty() ? "{" : "{\"id\":" + std::to_string(id) + ",";
    if (!f.file.empty()) {
        out += R"("physicalLocation":{"artifactLocation":{"uri":)" + json_string(file_uri(f.file)) + "}";
        if (f.line > 0) out += R"(,"region":{"startLine":)" + std::to_string(f.line) + "}";
        out += "},";
    }
    if (!f.function.empty())
        out += R"("logicalLocations":[{"fullyQualifiedName":)" + json_string(f.function) +
               R"(,"kind":"function"}],)";
    out += R"("message":{"text":)" + json_string(related.empty() ? f.module + "+" + hex(f.offset) : related) +
           "}}";
    return out;
}

// The SARIF 2.1.0 log of the run: a rule per kind, a result per place that
// was not suppressed, at the place's first frame of the user's code. Where the
// first violation's block recorded where its storage went and where it was
// made, their first frames are related locations and their stacks follow the
// violation's.
inline std::string sarif_log(const records_state& r, long pid, const std::string& program) {
    std::string rules;
    for (int k = 0; k < violation_kinds; ++k) {
        const auto kind = static_cast<violation_kind>(k);
        rules += std::string(k ? "," : "") + "{\"id\":" + json_string(kind_name(kind)) +
                 R"(,"shortDescription":{"text":)" + json_string(plain_message(kind)) + "}}";
    }
    std::string results;
    for (const place& p : r.places) {
        if (p.suppressed || p.seen == 0) continue;
        std::string text = std::string(plain_message(p.kind)) + ": index " + std::to_string(p.index) +
                           ", count " + std::to_string(p.count) + ", type " + p.type;
        if (p.seen > 1) text += " (" + std::to_string(p.seen) + " times)";
        results += std::string(results.empty() ? "" : ",") + "{\"ruleId\":" + json_string(kind_name(p.kind)) +
                   ",\"ruleIndex\":" + std::to_string(static_cast<int>(p.kind)) +
                   R"(,"level":"error","message":{"text":)" + json_string(text) + "},\"locations\":[" +
                   (p.frames.empty() ? std::string("{}") : sarif_location(p.frames.front())) + "]";
        const std::vector<titled_stack> stacks = report_stacks(p.frames, p.history);
        std::string related;
        for (std::size_t k = 1; k < stacks.size(); ++k)
            related += std::string(related.empty() ? "" : ",") +
                       sarif_location(stacks[k].frames->front(), stacks[k].title, static_cast<int>(k));
        if (!related.empty()) results += ",\"relatedLocations\":[" + related + "]";
        std::string all;
        for (const titled_stack& s : stacks) {
            std::string frames;
            for (const frame& f : *s.frames)
                frames += std::string(frames.empty() ? "" : ",") + "{\"location\":" + sarif_location(f) +
                          ",\"module\":" + json_string(f.module) + "}";
            all += std::string(all.empty() ? "" : ",") + R"({"message":{"text":)" + json_string(s.title) +
                   "},\"frames\":[" + frames + "]}";
        }
        results += ",\"stacks\":[" + all + "]";
        results += R"(,"properties":{"count":)" + std::to_string(p.seen) +
                   ",\"test\":" + (p.test.empty() ? std::string("null") : json_string(p.test)) + "}}";
    }
    const std::string version = std::to_string(CHECKEDPTR_VERSION_MAJOR) + "." +
                                std::to_string(CHECKEDPTR_VERSION_MINOR) + "." +
                                std::to_string(CHECKEDPTR_VERSION_PATCH);
    return "{\"$schema\":\"https://docs.oasis-open.org/sarif/sarif/v2.1.0/errata01/os/schemas/"
           "sarif-schema-2.1.0.json\",\"version\":\"2.1.0\",\"runs\":[{\"tool\":{\"driver\":{"
           "\"name\":\"checkedptr\",\"version\":" +
           json_string(version) + ",\"rules\":[" + rules +
           R"(]}},"invocations":[{"executionSuccessful":true,)" + R"("properties":{"pid":)" +
           std::to_string(pid) + ",\"program\":" + json_string(program) + "}}],\"results\":[" + results +
           "]}]}\n";
}

}  // namespace checkedptr::detail

#endif  // CHECKEDPTR_REPORTS_H
