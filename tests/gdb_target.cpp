// A program for the debugger test: pointers in each state at stop(), then one
// failing access in its own function.
#include "checkedptr/ptr.h"

struct reading {
    int ival;
    double dval;
};

void stop() {}

int readPastTheEnd(ptr<int>& p) {
    return p[3];  // the failing access
}

int main() {
    ptr<int> p(3);
    for (int i = 0; i < 3; ++i) p[i] = 10 * (i + 1);
    ptr<int> last = p + 2;
    ptr<int> past = p + 5;
    ptr<int> before = p - 1;
    ptr<int> none(0);
    ptr<int> emptied(2);
    emptied.reSize(0);
    sptr<reading> r(2);
    r->ival = 7;
    r->dval = 0.5;
    stop();
    return readPastTheEnd(p) + last[0] + past[0] + before[0] + none[0] + emptied[0];
}
