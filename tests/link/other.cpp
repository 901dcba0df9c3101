// The link test's second translation unit: the accesses that main.cpp calls.
#include "checkedptr/ptr.h"

int sum(const ptr<int>& p, int n) {
    int s = 0;
    for (int i = 0; i < n; ++i) s += p[i];
    return s;
}

int past(const ptr<int>& p, int n) { return p[n]; }
