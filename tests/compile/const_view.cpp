// Must compile as it is; with -DREJECT=n it must not, each case for its own
// reason: a read-only pointer gives no way to write an element, and does not
// convert back.
#include "checkedptr/interop.h"
#include "checkedptr/ptr.h"

struct rec {
    int n;
};

int read(ptr<const int> p, sptr<const rec> r) {
#if REJECT == 1
    p[0] = 1;
#elif REJECT == 2
    *p = 1;
#elif REJECT == 3
    r->n = 1;
#elif REJECT == 4
    ptr<int> back = p;
#elif REJECT == 5
    *checkedptr::data(p, 1) = 1;
#elif REJECT == 6
    sptr<rec> back(r);
#endif
    return p[0] + r->n + *checkedptr::data(p, 1);
}

int main() {
    ptr<int> p(1);
    sptr<rec> r(1);
    return read(p, r);
}
