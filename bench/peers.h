// The loops a user would write instead of using the library, each built in a
// file of its own with the checking tool's flags (see CMakeLists.txt).
#ifndef CHECKEDPTR_BENCH_PEERS_H
#define CHECKEDPTR_BENCH_PEERS_H

namespace peers {

// Sums p[0] to p[n - 1], reps times, under AddressSanitizer.
void sumRawChecked(const int* p, int n, long reps);

// Sums a vector of n ones with operator[], reps times, under the standard
// library's assertions.
void sumVectorChecked(int n, long reps);

}  // namespace peers

#endif  // CHECKEDPTR_BENCH_PEERS_H
