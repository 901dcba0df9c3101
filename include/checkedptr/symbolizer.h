// checkedptr: naming a code address, for the detail line of a violation.
//
// A failing access is located as module+0xOFFSET, the offset being what
// addr2line takes for that module, followed by the two frames above it. It
// uses what the platform offers (config.h: dladdr1 and the link map, dladdr,
// backtrace) and falls back to the bare address. Beneath that line, the stack
// of the failing call as source lines (function, file:line, inlined calls
// expanded), from the first frame of the user's own code, resolved by a
// symbolizer program (resolver.h).
#ifndef CHECKEDPTR_SYMBOLIZER_H
#define CHECKEDPTR_SYMBOLIZER_H

#include <chrono>       // std::chrono::steady_clock
#include <cstddef>      // std::size_t
#include <cstdint>      // std::uintptr_t
#include <string>       // std::string
#include <string_view>  // std::string_view
#include <vector>       // std::vector

#include "checkedptr/config.h"    // CHECKEDPTR_HAS_*
#include "checkedptr/output.h"    // hex
#include "checkedptr/resolver.h"  // resolve: a symbolizer program

#if defined(CHECKEDPTR_HAS_DLADDR)
#include <dlfcn.h>  // dladdr, dladdr1
#endif
#if defined(CHECKEDPTR_HAS_BACKTRACE)
#include <execinfo.h>  // backtrace
#endif
#if defined(CHECKEDPTR_HAS_LINK_MAP)
#include <link.h>    // struct link_map, dl_iterate_phdr
#include <unistd.h>  // readlink
#endif

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {

#if defined(CHECKEDPTR_HAS_LINK_MAP)
// The main program has no name in the link map; its full path is here.
inline std::string main_program(const char* fallback) {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string(fallback ? fallback : "?");
}

// The module that holds a code address, when dladdr cannot say (a static program).
struct module_search {
    std::uintptr_t address;
    std::uintptr_t bias = 0;
    const char* name = nullptr;
};
inline int search_module(dl_phdr_info* info, std::size_t, void* data) {
    auto* const s = static_cast<module_search*>(data);
    for (int h = 0; h < info->dlpi_phnum; ++h) {
        const auto& segment = info->dlpi_phdr[h];
        const std::uintptr_t from = info->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD && s->address >= from && s->address - from < segment.p_memsz) {
            s->bias = info->dlpi_addr;
            s->name = info->dlpi_name ? info->dlpi_name : "";
            return 1;
        }
    }
    return 0;
}
#endif

// The module that holds a code address, and the address's offset in it; false
// when it cannot be found.
inline bool module_of(const void* pc, std::string& module, std::uintptr_t& offset) {
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(pc);
#if defined(CHECKEDPTR_HAS_DLADDR)
    Dl_info info{};
#if defined(CHECKEDPTR_HAS_LINK_MAP)
    // The load bias, not the first mapped address: they differ for a
    // position-dependent executable, whose offsets are its link-time addresses.
    link_map* map = nullptr;
    if (dladdr1(pc, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 && map) {
        module = map->l_name ? map->l_name : "";
        if (module.empty()) module = main_program(info.dli_fname);
        offset = a - static_cast<std::uintptr_t>(map->l_addr);
        return true;
    }
    module_search search{a};
    if (dl_iterate_phdr(search_module, &search) != 0) {
        module = *search.name ? std::string(search.name) : main_program(nullptr);
        offset = a - search.bias;
        return true;
    }
#else
    if (dladdr(pc, &info) != 0 && info.dli_fname) {
        module = info.dli_fname;
        offset = a - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
        return true;
    }
#endif
#endif
    static_cast<void>(pc);
    return false;
}

// A code address as module+0xOFFSET; the bare address when the module cannot
// be found.
inline std::string locate(const void* pc) {
    std::string module;
    std::uintptr_t offset = 0;
    if (module_of(pc, module, offset)) return module + "+" + hex(offset);
    return hex(reinterpret_cast<std::uintptr_t>(pc));
}

// The address a symbolizer wants: inside the call instruction, not after it, so
// that a call that never returns is still attributed to its own line.
inline const void* call_site(const void* return_address) noexcept {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a code address, only ever printed
    return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(return_address) - 1);
}

// The failing call and the calls above it, innermost first: caller alone when
// the stack cannot be walked to it.
inline std::vector<const void*> calls(const void* caller) {
    std::vector<const void*> found{caller};
#if defined(CHECKEDPTR_HAS_BACKTRACE)
    void* frames[64];
    const int n = backtrace(frames, 64);
    for (int f = 0; f < n; ++f) {
        if (call_site(frames[f]) != caller) continue;
        for (int g = f + 1; g < n; ++g) found.push_back(call_site(frames[g]));
        break;
    }
#endif
    return found;
}

// Where the call at caller failed: the library cannot tell whether the accessor
// was inlined into its caller, so it names the failing call and the two frames
// above it, innermost first; the user's line is among them.
inline std::string where(const std::vector<const void*>& stack) {
    std::string line;
    for (std::size_t f = 0; f < stack.size() && f < 3; ++f) line += (f ? " " : "") + locate(stack[f]);
    return line;
}
inline std::string where(const void* caller) { return where(calls(caller)); }

// Whether a source file is one of the library's headers or the standard
// library's (or another system header), whose frames the stack skips.
inline bool library_place(std::string_view place) {
    const std::string_view file = place.substr(0, place.rfind(':'));
    const std::size_t slash = file.rfind('/');
    const std::string_view dir = file.substr(0, slash == std::string_view::npos ? 0 : slash);
    const bool ours =
        (dir == "checkedptr" || (dir.size() > 11 && dir.substr(dir.size() - 11) == "/checkedptr")) &&
        file.size() > 2 && file.substr(file.size() - 2) == ".h";
    return ours || file.find("/c++/") != std::string_view::npos || file.substr(0, 13) == "/usr/include/";
}

// The same for a frame known by its function alone (a program without -g): the
// library's names, the standard library's, and the implementation's reserved
// ones. The leading return type of a template's name is skipped.
inline bool library_function(std::string_view function) {
    const std::string_view name = function.substr(0, function.find('('));
    for (std::size_t at = 0; at <= name.size();) {
        const std::string_view word = name.substr(at);
        for (const std::string_view prefix :
             {"checkedptr::", "std::", "__gnu_cxx::", "ptr<", "sptr<", "RCobj<", "_"})
            if (word.substr(0, prefix.size()) == prefix) return true;
        const std::size_t space = name.find(' ', at);
        // Only a return type comes before a space outside template arguments.
        if (space == std::string_view::npos ||
            name.substr(at, space - at).find('<') != std::string_view::npos)
            break;
        at = space + 1;
    }
    return false;
}

// The stack beneath the detail line: source frames from the first of the
// user's own code, at most `most` lines (all frames when none is the user's),
// each with its module+0xOFFSET. When no symbolizer can be had, the offsets on
// the detail line stand alone, and a line says why, once per process.
inline std::string stack_lines(const std::vector<const void*>& stack, int most) {
    std::string out;
#if defined(CHECKEDPTR_HAS_SPAWN)
    if (most <= 0) return out;
    struct line {
        std::string text;
        bool users;
    };
    std::vector<line> lines;
    std::size_t first = std::string::npos;  // the first line of the user's code
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(symbolizer_budget_ms);
    for (const void* pc : stack) {
        if (first != std::string::npos && lines.size() >= first + static_cast<std::size_t>(most)) break;
        std::string module;
        std::uintptr_t offset = 0;
        std::vector<source_frame> frames;
        const bool located = module_of(pc, module, offset);
        if (located) frames = resolve(module, offset, deadline);
        if (resolving().found < 0) break;
        if (frames.empty()) frames.push_back({});
        const std::string at =
            " (" + (located ? module + "+" + hex(offset) : hex(reinterpret_cast<std::uintptr_t>(pc))) + ")";
        for (const source_frame& f : frames) {
            const bool users = f.place.empty() ? !f.function.empty() && !library_function(f.function)
                                               : !library_place(f.place);
            if (users && first == std::string::npos) first = lines.size();
            lines.push_back({(f.function.empty() ? std::string("??") : f.function) +
                                 (f.place.empty() ? std::string() : " at " + f.place) + at,
                             users});
        }
    }
    if (first == std::string::npos) first = 0;
    for (std::size_t l = first; l < lines.size() && l < first + static_cast<std::size_t>(most); ++l)
        out += "    #" + std::to_string(l - first) + " " + lines[l].text + "\n";
    if (resolving().found < 0 && !resolving().told) {
        resolving().told = true;
        out += "    no stack: " + resolving().failure + "; module+0xOFFSET only\n";
    }
#else
    static_cast<void>(stack);
    static_cast<void>(most);
#endif
    return out;
}

}  // namespace detail
}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

#endif  // CHECKEDPTR_SYMBOLIZER_H
