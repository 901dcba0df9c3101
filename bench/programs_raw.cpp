// The raw-pointer kernels as they are, and the input they share.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "programs.h"

namespace programs {

// The first call builds all kLines strings and later calls reuse them. The array is never freed,
// so a returned pointer stays valid; k must lie in 0 to kLines - 1, as nothing checks it.
const char* line(int k) {
    static const std::string* const lines = [] {
        static const char* const words[] = {"let", "x1",  "=",  "(",     "count", "+",  "42",
                                            ")",   "*",   "7;", "while", "node",  "->", "next",
                                            "{",   "sum", "+=", "1024",  "}",     ","};
        auto* made = new std::string[kLines];
        lcg g{99};
        for (int i = 0; i < kLines; ++i) {
            for (int w = 0; w < 24; ++w) {
                made[i] += words[g.next() % 20];
                if (g.next() % 3 != 0) made[i] += ' ';
            }
        }
        return made;
    }();
    return lines[k].c_str();
}

void shuffled(int* p, int n) {
    // The generator keeps its state between calls, so each call continues the sequence instead of
    // starting it again.
    static lcg g{7};
    for (int i = 0; i < n; ++i) p[i] = i;
    // Index i swaps with one from 0 to i.
    for (int i = n - 1; i > 0; --i) std::swap(p[i], p[g.next() % static_cast<unsigned>(i + 1)]);
}

namespace raw {
#include "programs_raw.inc"
}  // namespace raw

}  // namespace programs
