// The link test's second translation unit: the accesses that main.cpp calls.
#include "checkedptr/ptr.h"

// data() too, as in main.cpp.
int sum(const ptr<int>& p, int n) {
    int s = 0;
    for (int i = 0; i < n; ++i) s += p[i];
    return checkedptr::data(p, n)[0] == p[0] ? s : -1;
}

int past(const ptr<int>& p, int n) { return p[n]; }
