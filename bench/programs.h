// Program-shaped kernels, each in the forms a user might write: raw pointers
// (programs_raw.inc, built plain and under AddressSanitizer), std::vector
// (programs_vector.inc, built plain and with -D_GLIBCXX_ASSERTIONS) and ported
// to the library as its README shows (programs_ported.cpp). Every form of a
// kernel does the same work on the same data and returns the same checksum, so
// the harness can tell that they compare like with like.
#ifndef CHECKEDPTR_BENCH_PROGRAMS_H
#define CHECKEDPTR_BENCH_PROGRAMS_H

// One function per kernel, one repetition per call.
#define CHECKEDPTR_BENCH_PROGRAM_DECLARATIONS \
    unsigned tree();                          \
    unsigned lru();                           \
    unsigned tokenize();                      \
    unsigned transpose();                     \
    unsigned ring();                          \
    unsigned builder();                       \
    unsigned hash();                          \
    unsigned sortSearch();                    \
    unsigned pieces();

// The kernels that have a std::vector form.
#define CHECKEDPTR_BENCH_VECTOR_DECLARATIONS \
    void sortLoop(int n, long reps);         \
    void searchLoop(int n, long reps);       \
    unsigned tokenize();                     \
    unsigned transpose();                    \
    unsigned ring();                         \
    unsigned builder();                      \
    unsigned hash();                         \
    unsigned sortSearch();

namespace programs {

// The sizes every form uses.
constexpr int kTreeKeys = 1024;
constexpr int kLruCapacity = 64;
constexpr int kLruKeys = 256;
constexpr int kLruOps = 4096;
constexpr int kLines = 64;
constexpr int kMatrix = 64;
constexpr int kRing = 256;
constexpr int kRingOps = 8192;
constexpr int kPieces = 2048;
constexpr int kBuckets = 256;
constexpr int kHashKeys = 2048;
constexpr int kSorted = 4096;
constexpr int kPieceText = 4096;
constexpr int kPieceCount = 256;
constexpr int kPieceQueries = 256;

// A deterministic sequence, the same in every form.
struct lcg {
    unsigned state;
    unsigned next() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    }
};

// Fills p[0] to p[n - 1] with the same values in an order that is new at
// every call.
void shuffled(int* p, int n);

// The tokenizer's input: kLines lines of words, numbers and punctuation.
const char* line(int k);

namespace raw {
CHECKEDPTR_BENCH_PROGRAM_DECLARATIONS
}
namespace raw_asan {
CHECKEDPTR_BENCH_PROGRAM_DECLARATIONS
}
namespace ported {
CHECKEDPTR_BENCH_PROGRAM_DECLARATIONS
}
namespace vector {
CHECKEDPTR_BENCH_VECTOR_DECLARATIONS
}
namespace vector_checked {
CHECKEDPTR_BENCH_VECTOR_DECLARATIONS
}

}  // namespace programs

#endif  // CHECKEDPTR_BENCH_PROGRAMS_H
