// checkedptr: naming a code address, for the detail line of a violation.
//
// A failing access is located as module+0xOFFSET, the offset being what
// addr2line takes for that module, followed by the two frames above it. It
// uses what the platform offers (config.h: dladdr1 and the link map, dladdr,
// backtrace) and falls back to the bare address.
#ifndef CHECKEDPTR_SYMBOLIZER_H
#define CHECKEDPTR_SYMBOLIZER_H

#include <cstddef>  // std::size_t
#include <cstdint>  // std::uintptr_t
#include <string>   // std::string

#include "checkedptr/config.h"  // CHECKEDPTR_HAS_*
#include "checkedptr/output.h"  // hex

#if defined(CHECKEDPTR_HAS_DLADDR)
#include <dlfcn.h>  // dladdr, dladdr1
#endif
#if defined(CHECKEDPTR_HAS_BACKTRACE)
#include <execinfo.h>  // backtrace
#endif
#if defined(CHECKEDPTR_HAS_LINK_MAP)
#include <link.h>    // struct link_map
#include <unistd.h>  // readlink
#endif

namespace checkedptr::detail {

// A code address as module+0xOFFSET; the bare address when the module cannot
// be found.
inline std::string locate(const void* pc) {
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(pc);
#if defined(CHECKEDPTR_HAS_DLADDR)
    Dl_info info{};
#if defined(CHECKEDPTR_HAS_LINK_MAP)
    // The load bias, not the first mapped address: they differ for a
    // position-dependent executable, whose offsets are its link-time addresses.
    link_map* map = nullptr;
    if (dladdr1(pc, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) != 0 && map) {
        std::string module = map->l_name ? map->l_name : "";
        if (module.empty()) {
            // The main program has no name in the link map; its full path is here.
            char path[4096];
            const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
            module = n > 0 ? std::string(path, static_cast<std::size_t>(n))
                           : std::string(info.dli_fname ? info.dli_fname : "?");
        }
        return module + "+" + hex(a - static_cast<std::uintptr_t>(map->l_addr));
    }
#else
    if (dladdr(pc, &info) != 0 && info.dli_fname)
        return std::string(info.dli_fname) + "+" + hex(a - reinterpret_cast<std::uintptr_t>(info.dli_fbase));
#endif
#endif
    return hex(a);
}

// The address a symbolizer wants: inside the call instruction, not after it, so
// that a call that never returns is still attributed to its own line.
inline const void* call_site(const void* return_address) noexcept {
    // NOLINTNEXTLINE(performance-no-int-to-ptr): a code address, only ever printed
    return reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(return_address) - 1);
}

// Where the call at caller failed: the library cannot tell whether the accessor
// was inlined into its caller, so it names the failing call and the two frames
// above it, innermost first; the user's line is among them.
inline std::string where(const void* caller) {
    std::string line = locate(caller);
#if defined(CHECKEDPTR_HAS_BACKTRACE)
    void* frames[64];
    const int n = backtrace(frames, 64);
    for (int f = 0; f < n; ++f) {
        if (call_site(frames[f]) != caller) continue;
        for (int g = f + 1; g < n && g <= f + 2; ++g) line += " " + locate(call_site(frames[g]));
        break;
    }
#endif
    return line;
}

}  // namespace checkedptr::detail

#endif  // CHECKEDPTR_SYMBOLIZER_H
