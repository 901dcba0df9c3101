// std::vector::operator[] with the standard library's own checks on
// (-D_GLIBCXX_ASSERTIONS, this file only). The vector has an allocator of its
// own, so that none of its member functions is the same instantiation as the
// unchecked ones the rest of the benchmark uses.
#include <memory>
#include <vector>

#include "peers.h"

namespace {

template <class T>
struct own_allocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = own_allocator<U>;
    };
    own_allocator() = default;
    template <class U>
    own_allocator(const own_allocator<U>& /*other*/) noexcept {}  // implicit, as std::allocator's
};

}  // namespace

namespace peers {

void sumVectorChecked(int n, long reps) {
    static const std::vector<int, own_allocator<int>> v(static_cast<std::size_t>(n), 1);
    const std::vector<int, own_allocator<int>>* opaque = &v;
    __asm__ __volatile__("" : "+r"(opaque));
    for (long r = 0; r < reps; ++r) {
        int sum = 0;
        for (int i = 0; i < n; ++i) sum += (*opaque)[static_cast<std::size_t>(i)];
        __asm__ __volatile__("" : : "r"(sum));
    }
}

}  // namespace peers
