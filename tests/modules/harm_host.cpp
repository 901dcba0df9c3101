// A host program for the harm test that loads harm_plugin with dlopen: built
// plain with its symbols exported (as a host that plugins link back to is),
// and built as a loader that does not use the library (HARM_LOADER), so that
// the plugin's copy of the library is the only one.
//
// harm_host worker-load PLUGIN  loads the plugin on a worker thread that then
//                               ends, and calls its failing function; an exit
//                               handler of the host's writes its last line
// harm_host unload PLUGIN       loads, uses and closes the plugin; says whether
//                               it is still loaded
// harm_host mixed PLUGIN        fails an access of its own, then calls the
//                               plugin's failing function
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#if !defined(HARM_LOADER)
#include "checkedptr/ptr.h"
#endif

namespace {

void journal() {
    std::printf("the host's journal is flushed\n");
    std::fflush(stdout);
}

void* load(const char* path) {
    void* const h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        std::printf("dlopen: %s\n", dlerror());
        std::exit(3);
    }
    return h;
}

int call(void* h, const char* name) {
    auto* const f = reinterpret_cast<int (*)()>(dlsym(h, name));
    if (!f) {
        std::printf("dlsym: %s\n", name);
        std::exit(3);
    }
    return f();
}

}  // namespace

int main(int argc, char** argv) {
    alarm(20);
    if (argc < 3) return 2;
    const std::string what = argv[1];
    const char* const plugin = argv[2];
    if (what == "worker-load") {
        std::atexit(journal);
        void* h = nullptr;
        std::thread([&] { h = load(plugin); }).join();
        std::printf("%d\n", call(h, "harm_plugin_fail"));
        return 0;
    }
    if (what == "unload") {
        void* const h = load(plugin);
        std::printf("%d\n", call(h, "harm_plugin_use"));
        dlclose(h);
        std::printf("%s\n", dlopen(plugin, RTLD_NOW | RTLD_NOLOAD) ? "still loaded" : "unloaded");
        return 0;
    }
#if !defined(HARM_LOADER)
    if (what == "mixed") {
        const ptr<int> own(1);
        std::printf("%d\n", own[1]);
        std::printf("the host carried on\n");
        std::fflush(stdout);
        void* const h = load(plugin);
        std::printf("%d\n", call(h, "harm_plugin_fail"));
        std::printf("the fail-fast plugin carried on\n");
        return 0;
    }
#endif
    return 2;
}
