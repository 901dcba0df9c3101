// Built with CHECKEDPTR_VALGRIND: a raw pointer from data() into storage the
// quarantine holds is reported by memcheck as a read of inaccessible memory
// (run under valgrind by the tests; its report is the check).
#include <checkedptr/ptr.h>

#include <cstdio>

int main() {
    ptr<int> p(16);
    for (int i = 0; i < 16; ++i) p[i] = i;
    const int* const raw = checkedptr::data(p, 16);
    checkedptr::dispose(p);
    const volatile int* const stale = raw + 3;
    std::printf("read %d\n", *stale);  // NOLINT(clang-analyzer-unix.Malloc): the read memcheck must report
}
