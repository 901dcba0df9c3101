// The raw-pointer kernels under AddressSanitizer: this file alone is built with
// -fsanitize=address (see CMakeLists.txt).
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "programs.h"

namespace programs::raw_asan {
#include "programs_raw.inc"
}  // namespace programs::raw_asan
