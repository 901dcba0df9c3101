// A plugin whose file an upgrade replaces while it is loaded: built twice, the
// second time with its lines numbered from 1000 (-DMOVED), so that the file on
// disk names other lines than the one mapped.
#include "checkedptr/ptr.h"

#if defined(MOVED)
#line 1000
#endif

extern "C" __attribute__((noinline)) int lib_fail() {
    ptr<int> p(3);
    for (int i = 0; i < 3; ++i) p[i] = 10 * (i + 1);
    int s = 0;
    for (int i = 0; i <= 3; ++i) s += p[i];  // the failing access in lib_fail
    return s;
}
