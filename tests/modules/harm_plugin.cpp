// A plugin for the harm test, loaded with dlopen by harm_host: built plain,
// and built fail-fast for a plain host.
#include "checkedptr/ptr.h"

// An access one past a block of two.
extern "C" int harm_plugin_fail() {
    const ptr<int> p(2);
    return p[2];
}

extern "C" int harm_plugin_use() {
    ptr<int> p(3);
    p[2] = 7;
    return p[2];
}
