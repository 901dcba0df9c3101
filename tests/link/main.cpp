// A program of two translation units, for the link test: built whole in each
// mode, with and without link-time optimisation, it must link and run as its
// mode says; built with the two files in different modes, it must not link.
#include <cstdio>
#if defined(CHECKEDPTR_THREADS)
#include <thread>
#endif

#include "checkedptr/ptr.h"

int sum(const ptr<int>& p, int n);
int past(const ptr<int>& p, int n);

int main() {
    ptr<int> p(3);
    for (int i = 0; i < 3; ++i) p[i] = i + 1;
    int total = 0;
#if defined(CHECKEDPTR_THREADS)
    std::thread worker([&total, q = p] { total = sum(q, 3); });
    worker.join();
#else
    total = sum(p, 3);
#endif
    // Both files use data(), whose stand-in's state is per thread in one mode
    // and not in the other: a mix must still fail at the mode check.
    if (checkedptr::data(p, 3)[2] != 3) return 2;
    std::printf("sum %d\n", total);
    std::fflush(stdout);
    // A fail-fast build ends here; the others go on with the dummy's value.
    const int beyond = past(p, 3);
    std::printf("past the end: %d\n", beyond);
    return 0;
}
