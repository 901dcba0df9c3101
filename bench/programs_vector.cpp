// The std::vector forms of the kernels.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "programs.h"

namespace programs::vector {
#include "programs_vector.inc"
}  // namespace programs::vector
