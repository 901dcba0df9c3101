// The tests' window on the free lists of range handles (handles.h), which the
// library's headers declare a friend and never define: which handle the next
// range on this thread takes, and a free handle's generation set by hand.
#ifndef CHECKEDPTR_TESTS_HANDLES_PROBE_H
#define CHECKEDPTR_TESTS_HANDLES_PROBE_H

#include <cstdint>

#include "checkedptr/detail/handles.h"

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {

template <class E>
struct handles_probe {
    using handles = range_handles<E>;
    using handle = typename handles::handle;
    static constexpr auto lastGeneration = handles::lastGeneration;

    // The first handle the next range on this thread takes.
    static const handle* nextFree() noexcept {
#if defined(CHECKEDPTR_THREADS)
        if (handles::mine_.list) return handles::mine_.list;
#endif
        return handles::idle_;
    }
    // Sets a free handle's generation, for the tests of its last generation.
    static void setGeneration(const handle* h, typename handles::key generation) noexcept {
        const std::uintptr_t tag = word_read(h->tag);
        word_write(const_cast<handle*>(h)->tag,
                   static_cast<std::uintptr_t>((tag & ~range_keys::generations) | generation));
    }
};

}  // namespace detail
}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

#endif  // CHECKEDPTR_TESTS_HANDLES_PROBE_H
