// checkedptr: naming a code address, for the detail line of a violation.
//
// A failing access is located as module+0xOFFSET, the offset being what
// addr2line takes for that module, followed by the two frames above it. It
// uses what the platform offers (config.h: dladdr1 and the link map, dladdr,
// backtrace) and falls back to the bare address. Beneath that line, the stack
// of the failing call as source lines (function, file:line, inlined calls
// expanded), from the first frame of the user's own code, resolved by a
// symbolizer program (resolver.h). The symbolizer reads the file that is
// mapped, not whatever the path holds now (an upgrade may have replaced it);
// where it cannot, a line says so. None of this is async-signal-safe: a
// violation while a stack is being named (in a signal handler) gets none.
#ifndef CHECKEDPTR_SYMBOLIZER_H
#define CHECKEDPTR_SYMBOLIZER_H

#include <algorithm>    // std::find, std::any_of
#include <charconv>     // std::from_chars: /proc/self/maps
#include <chrono>       // std::chrono::steady_clock
#include <cstddef>      // std::size_t
#include <cstdint>      // std::uintptr_t
#include <cstring>      // std::memcpy: an ELF header in memory
#include <iterator>     // std::begin, std::end
#include <string>       // std::string
#include <string_view>  // std::string_view
#include <vector>       // std::vector

#include "checkedptr/detail/config.h"  // CHECKEDPTR_HAS_*
#include "checkedptr/detail/output.h"  // hex
#include "checkedptr/detail/seam.h"    // call_site
#include "checkedptr/wing/resolver.h"  // resolve: a symbolizer program

#include "checkedptr/detail/system.h"  // getauxval, backtrace, status_of: readlink, getpid, sysconf

#if defined(CHECKEDPTR_HAS_DLADDR)
#include <dlfcn.h>  // dladdr
#endif
#if defined(CHECKEDPTR_BACKTRACE_HEADER)
#include <execinfo.h>  // backtrace
#endif
#if defined(CHECKEDPTR_HAS_LINK_MAP)
#include <cstdio>  // std::fopen: /proc/self/maps
#endif

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {

#if defined(CHECKEDPTR_HAS_LINK_MAP)
// The main program has no name of its own to the dynamic loader; its full path is here.
inline std::string main_program(const char* fallback) {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string(fallback ? fallback : "?");
}

// The start of an ELF file's header and of a program header, as this process's
// own class (32 or 64-bit) lays them out in memory.
struct elf_header {
    unsigned char ident[16];
    std::uint16_t type, machine;
    std::uint32_t version;
    std::uintptr_t entry, phoff, shoff;
    std::uint32_t flags;
    std::uint16_t ehsize, phentsize, phnum;
};
#if UINTPTR_MAX > 0xffffffffu
struct program_header {
    std::uint32_t type, flags;
    std::uint64_t offset, vaddr, paddr, filesz, memsz, align;
};
#else
struct program_header {
    std::uint32_t type, offset, vaddr, paddr, filesz, memsz, flags, align;
};
#endif
inline constexpr std::uint32_t loadable = 1;         // PT_LOAD
inline constexpr std::uint32_t headers_segment = 6;  // PT_PHDR
inline constexpr unsigned long at_phdr = 3, at_phnum = 5, at_entry = 9;

// A module's load bias, what addr2line's offsets are taken from, from the ELF
// header the loader mapped at base: base less its first loadable segment's
// page. That is 0 for a position-dependent program (its offsets are its
// link-time addresses), base for a position-independent one linked at 0.
inline std::uintptr_t load_bias(const void* base) noexcept {
    const auto* const bytes = static_cast<const unsigned char*>(base);
    elf_header h{};
    std::memcpy(&h, bytes, sizeof h);
    const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(base);
    if (std::memcmp(h.ident, "\177ELF", 4) != 0 || h.phentsize != sizeof(program_header) ||
        h.phoff + std::uintptr_t{h.phnum} * sizeof(program_header) > page)
        return at;  // headers beyond the first page: the first mapped address, as dladdr gives
    for (std::uint16_t i = 0; i < h.phnum; ++i) {
        program_header p{};
        std::memcpy(&p, bytes + h.phoff + i * sizeof p, sizeof p);
        if (p.type == loadable) return at - (static_cast<std::uintptr_t>(p.vaddr) & ~(page - 1));
    }
    return at;
}

// The main program's load bias and whether pc is in one of its segments, from
// the program headers the kernel gave it (a static program, where dladdr knows
// no module).
inline bool in_main_program(std::uintptr_t pc, std::uintptr_t& bias) noexcept {
    const auto phdr = static_cast<std::uintptr_t>(getauxval(at_phdr));
    const auto count = static_cast<std::size_t>(getauxval(at_phnum));
    if (phdr == 0) return false;
    const auto* const headers =
        reinterpret_cast<const unsigned char*>(phdr);  // NOLINT(performance-no-int-to-ptr)
    // Without PT_PHDR (a static program), the headers follow the ELF header in
    // the first page, whose load bias that header gives.
    const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t first = phdr & ~(page - 1);
    elf_header h{};
    std::memcpy(&h, reinterpret_cast<const void*>(first), sizeof h);  // NOLINT(performance-no-int-to-ptr)
    bias = std::memcmp(h.ident, "\177ELF", 4) == 0 && first + h.phoff == phdr
               ? load_bias(reinterpret_cast<const void*>(first))  // NOLINT(performance-no-int-to-ptr)
               : 0;
    for (std::size_t i = 0; i < count; ++i) {
        program_header p{};
        std::memcpy(&p, headers + i * sizeof p, sizeof p);
        if (p.type == headers_segment) bias = phdr - static_cast<std::uintptr_t>(p.vaddr);
    }
    for (std::size_t i = 0; i < count; ++i) {
        program_header p{};
        std::memcpy(&p, headers + i * sizeof p, sizeof p);
        const std::uintptr_t from = bias + static_cast<std::uintptr_t>(p.vaddr);
        if (p.type == loadable && pc >= from && pc - from < p.memsz) return true;
    }
    return false;
}
#endif

// The module that holds a code address, and the address's offset in it; false
// when it cannot be found.
inline bool module_of(const void* pc, std::string& module, std::uintptr_t& offset, bool* main = nullptr) {
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(pc);
#if defined(CHECKEDPTR_HAS_DLADDR)
    Dl_info info{};
#if defined(CHECKEDPTR_HAS_LINK_MAP)
    if (dladdr(pc, &info) != 0 && info.dli_fbase) {
        // The main program is the module that holds its entry point.
        Dl_info start{};
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the kernel gives the entry point as a number
        const auto* const entry = reinterpret_cast<const void*>(getauxval(at_entry));
        const bool program = dladdr(entry, &start) != 0 && start.dli_fbase == info.dli_fbase;
        if (main) *main = program;
        module = program ? main_program(info.dli_fname) : std::string(info.dli_fname ? info.dli_fname : "");
        offset = a - load_bias(info.dli_fbase);
        return true;
    }
    std::uintptr_t bias = 0;
    if (in_main_program(a, bias)) {
        if (main) *main = true;
        module = main_program(nullptr);
        offset = a - bias;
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

// Where the failing call at the top of stack was: the library cannot tell
// whether the accessor was inlined into its caller, so it names the failing
// call and the two frames above it, innermost first; the user's line is among
// them.
inline std::string where(const std::vector<const void*>& stack) {
    std::string line;
    for (std::size_t f = 0; f < stack.size() && f < 3; ++f) line += (f ? " " : "") + locate(stack[f]);
    return line;
}

// Whether file lies in a standard library's own include directory, as the
// compilers install them: .../include/c++/VERSION/ (12, 12.2.0; v1 for
// libc++). A project's own folder named c++ is not one.
inline bool standard_library_file(std::string_view file) {
    constexpr std::string_view root = "/include/c++/";
    for (std::size_t at = file.find(root); at != std::string_view::npos; at = file.find(root, at + 1)) {
        const std::string_view rest = file.substr(at + root.size());
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos || slash == 0) continue;
        const std::string_view version = rest.substr(0, slash);
        if (version == "v1" || (version[0] >= '0' && version[0] <= '9' &&
                                version.find_first_not_of("0123456789.") == std::string_view::npos))
            return true;
    }
    return false;
}

// Whether a source file is one of the library's headers or the standard
// library's (or another system header), whose frames the stack skips.
inline bool library_place(std::string_view place) {
    const std::string_view file = place.substr(0, place.rfind(':'));
    const std::size_t slash = file.rfind('/');
    std::string_view dir = file.substr(0, slash == std::string_view::npos ? 0 : slash);
    // The core's headers and the report wing's lie a folder deeper.
    for (const std::string_view sub : {std::string_view("/detail"), std::string_view("/wing")})
        if (dir.size() > sub.size() && dir.substr(dir.size() - sub.size()) == sub)
            dir.remove_suffix(sub.size());
    const bool ours =
        (dir == "checkedptr" || (dir.size() > 11 && dir.substr(dir.size() - 11) == "/checkedptr")) &&
        file.size() > 2 && file.substr(file.size() - 2) == ".h";
    return ours || standard_library_file(file) || file.substr(0, 13) == "/usr/include/";
}

// Whether module is the C or C++ runtime's, by the names they are installed
// under (libc.so.6, libstdc++.so.6, ...): its frames are never the user's,
// whatever their functions are called. A static program holds them itself.
inline bool runtime_module(std::string_view module, bool main) {
    if (main) return false;
    const std::size_t slash = module.rfind('/');
    const std::string_view base = module.substr(slash == std::string_view::npos ? 0 : slash + 1);
    constexpr std::string_view runtimes[] = {"libc.so.",       "libc-",         "libm.so.",
                                             "libpthread.so.", "ld-linux",      "libstdc++.so.",
                                             "libc++.so.",     "libc++abi.so.", "libgcc_s.so."};
    return std::any_of(std::begin(runtimes), std::end(runtimes),
                       [base](std::string_view r) { return base.substr(0, r.size()) == r; });
}

#if defined(CHECKEDPTR_HAS_SPAWN)
// The file the symbolizer is to read for a module: its path while that is the
// file mapped at pc, else one that is (the running program's own, or the
// mapping itself where the system lets the process open it); empty, with why
// set, when there is none. A path the symbolizer cannot be given (a '"' or a
// newline in it) is treated the same way.
inline std::string symbolizer_file(const std::string& module, const void* pc, bool main, std::string& why) {
#if defined(CHECKEDPTR_HAS_LINK_MAP)
    const bool unquotable = module.find_first_of("\"\n") != std::string::npos && !resolving().addr2line;
    bool replaced = false;
    std::string range;
    if (std::FILE* const maps = std::fopen("/proc/self/maps", "re")) {
        const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(pc);
        char buffer[4096 + 128];
        while (std::fgets(buffer, sizeof buffer, maps)) {
            const std::string_view entry = buffer;
            const std::size_t dash = entry.find('-');
            const std::size_t space = entry.find(' ');
            if (dash == std::string_view::npos || space == std::string_view::npos || dash > space) continue;
            unsigned long long from = 0;
            unsigned long long to = 0;
            std::from_chars(entry.data(), entry.data() + dash, from, 16);
            std::from_chars(entry.data() + dash + 1, entry.data() + space, to, 16);
            if (a < from || a >= to) continue;
            range = std::string(entry.substr(0, space));
            constexpr std::string_view deleted = " (deleted)\n";
            replaced =
                entry.size() > deleted.size() && entry.substr(entry.size() - deleted.size()) == deleted;
            break;
        }
        std::fclose(maps);
    }
    if (!replaced && !unquotable) return module;
    const std::string proc = "/proc/" + std::to_string(::getpid());
    file_status s;
    if (main && status_of((proc + "/exe").c_str(), s)) return proc + "/exe";
    if (!range.empty() && status_of((proc + "/map_files/" + range).c_str(), s))
        return proc + "/map_files/" + range;
    why = replaced ? "the file there is not the one loaded (replaced or deleted since)"
                   : "its path has a '\"' or a newline, which the symbolizer cannot be given";
    return {};
#else
    static_cast<void>(pc);
    static_cast<void>(main);
    static_cast<void>(why);
    return module;
#endif
}
#endif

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
    if (resolving().busy) {
        // Within another's naming (a signal handler's violation): the child's
        // answer to that one is still to come, and would be taken for this one's.
        return "    no stack: this violation came while the stack of another was being named; "
               "module+0xOFFSET only\n";
    }
    resolving().busy = true;
    struct line {
        std::string text;
        bool users;
    };
    std::vector<line> lines;
    std::size_t first = std::string::npos;  // the first line of the user's code
    std::string notes;                      // modules whose frames cannot be named, once each
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(symbolizer_budget_ms);
    for (const void* pc : stack) {
        if (first != std::string::npos && lines.size() >= first + static_cast<std::size_t>(most)) break;
        std::string module;
        std::uintptr_t offset = 0;
        bool main = false;
        std::vector<source_frame> frames;
        const bool located = module_of(pc, module, offset, &main);
        if (located) {
            std::string why;
            const std::string file = symbolizer_file(module, pc, main, why);
            if (!file.empty()) {
                frames = resolve(file, offset, deadline);
            } else if (std::find(resolving().unnamed.begin(), resolving().unnamed.end(), module) ==
                       resolving().unnamed.end()) {
                resolving().unnamed.push_back(module);
                notes.append("    no names for ").append(module).append(": ").append(why).append("\n");
            }
        }
        if (resolving().found < 0) break;
        if (frames.empty()) frames.push_back({});
        const bool runtime = located && runtime_module(module, main);
        const std::string at =
            " (" + (located ? module + "+" + hex(offset) : hex(reinterpret_cast<std::uintptr_t>(pc))) + ")";
        for (const source_frame& f : frames) {
            const bool users =
                !runtime && (f.place.empty() ? !f.function.empty() && !library_function(f.function)
                                             : !library_place(f.place));
            if (users && first == std::string::npos) first = lines.size();
            lines.push_back({(f.function.empty() ? std::string("??") : f.function) +
                                 (f.place.empty() ? std::string() : " at " + f.place) + at,
                             users});
        }
    }
    if (first == std::string::npos) first = 0;
    for (std::size_t l = first; l < lines.size() && l < first + static_cast<std::size_t>(most); ++l)
        out += "    #" + std::to_string(l - first) + " " + lines[l].text + "\n";
    out += notes;
    resolving().busy = false;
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
