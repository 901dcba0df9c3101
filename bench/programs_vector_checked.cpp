// The std::vector forms of the kernels, with the standard library's checks on
// (-D_GLIBCXX_ASSERTIONS, this file only; see CMakeLists.txt).
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "programs.h"

namespace programs::vector_checked {
#include "programs_vector.inc"
}  // namespace programs::vector_checked
