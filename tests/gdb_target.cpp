// A program for the debugger test: pointers in each state at stop(), then one
// failing access in its own function.
#include <cstdint>

#include "checkedptr/ptr.h"

struct reading {
    int ival;
    double dval;
};

struct node {
    int value;
    sptr<node> next;
};

// 12 bytes: a move that wraps at the width of an address can end between two.
struct triple {
    int a, b, c;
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

    sptr<node> ring(1);  // a cycle: printing it must end all the same
    ring->value = 1;
    ring->next = ring;
    sptr<node> chain = nullptr;
    for (int v = 0; v < 3000; ++v) {
        sptr<node> n(1);
        n->value = v;
        n->next = chain;
        chain = n;
    }

    // Positions whose index the printers must work out as report() does: one
    // past the sign bit of an address, and one 4 bytes before the array, which
    // a move of (2^(bits - 2) - 1) / 3 twelve-byte elements reaches.
    constexpr unsigned bits = 8 * sizeof(void*);
    ptr<int> spread(3);
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(&spread[0]);
    ptr<int> across =
        spread + static_cast<std::intptr_t>(((std::uintptr_t{1} << (bits - 1)) + 0x1000 - first) / 4);
    across.report("across");
    ptr<triple> triples(2);
    ptr<triple> between = triples + ((std::uintptr_t{1} << (bits - 2)) - 1) / 3;
    between.report("between");
    stop();
    ring->next = nullptr;
    return readPastTheEnd(p) + last[0] + past[0] + before[0] + none[0] + emptied[0];
}
