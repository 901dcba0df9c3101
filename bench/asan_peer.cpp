// The loop a user would write with raw pointers and AddressSanitizer instead of
// this library: built with -fsanitize=address, alone, so that only this loop is
// instrumented and the rest of the benchmark runs as it always does.
#include "peers.h"

namespace peers {

void sumRawChecked(const int* p, int n, long reps) {
    for (long r = 0; r < reps; ++r) {
        int sum = 0;
        for (int i = 0; i < n; ++i) sum += p[i];
        __asm__ __volatile__("" : : "r"(sum));
    }
}

}  // namespace peers
