// A user's own header-only template, for the stack's first frame: a failing
// access in it is the user's line, not the library's.
#ifndef STACK_TOTALS_H
#define STACK_TOTALS_H

#include "checkedptr/ptr.h"

template <class T>
T total(const ptr<T>& p, int n) {
    T sum{};
    for (int i = 0; i <= n; ++i) sum += p[i];  // the failing access in a template
    return sum;
}

#endif  // STACK_TOTALS_H
