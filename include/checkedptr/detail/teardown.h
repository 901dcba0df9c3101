// checkedptr: destroying structures of any length (lists, trees) without
// recursing once per block.
#ifndef CHECKEDPTR_TEARDOWN_H
#define CHECKEDPTR_TEARDOWN_H

#include <new>  // operator delete

#include "checkedptr/detail/config.h"  // CHECKEDPTR_MODE_NAMESPACE: the mode's own names

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {

// Blocks whose elements hold further blocks (lists, trees) are destroyed from
// within one another's destruction. Up to `deepest` blocks deep that recursion
// is kept, so that shallow structures go in the order they always did; below
// that, a dying block's element storage is queued instead, in the block
// object's own memory, and destroyed by the outermost destruction. The stack
// then holds at most `deepest` blocks' frames whatever the structure's length.
struct teardown {
    static constexpr int deepest = 64;
    struct pending {
        pending* next;
        void* storage;
        void (*destroy)(void*) noexcept;
    };
    int depth = 0;  // block destructions in progress on this thread
    pending* queue = nullptr;

    // Runs destroy one destruction deeper; the outermost one then drains the queue.
    template <class Destroy>
    void nested(Destroy destroy) noexcept {
        ++depth;
        destroy();
        if (--depth == 0 && queue) drain();
    }

    void drain() noexcept {
        ++depth;  // what these elements release recurses as deep again
        while (pending* const p = queue) {
            queue = p->next;
            // The entry goes after the elements: it may share their allocation.
            p->destroy(p->storage);
            ::operator delete(static_cast<void*>(p));
        }
        --depth;
    }
};
// Per thread in every mode: the blocks of one structure belong to one thread,
// but two threads may each destroy one of their own.
inline thread_local teardown teardowns;

}  // namespace detail
}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

#endif  // CHECKEDPTR_TEARDOWN_H
