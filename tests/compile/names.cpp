// The library's own names beside a program's names that are spelled like its global
// ones. With -DCHECKEDPTR_NO_GLOBAL_NAMES every case compiles; without it, case n is
// rejected on the line after "COLLISION == n" and on no other. Whatever the case, the
// full names work, argument-dependent lookup finds the functions around them, and a
// parameter called ptr hides nothing that the full name needs.
#include <memory>

#include "checkedptr/ptr.h"

// Each case's declaration stays on the line after its test.
// clang-format off
#if COLLISION == 1
template <class T> using ptr = std::shared_ptr<T>;
#elif COLLISION == 2
void* ptr = nullptr;
#elif COLLISION == 3
struct RCobj {};
#elif COLLISION == 4
int sptr(int n);
#endif
// clang-format on

struct node {
    int value;
    checkedptr::sptr<node> next;
};

int last(checkedptr::ptr<int> ptr, int n) {
    const checkedptr::ptr<int> end = ptr + n;
    return end[-1];
}

int use() {
    checkedptr::ptr<int> p(3);
    checkedptr::sptr<node> list = checkedptr::make_sptr<node>();
    const checkedptr::RCobj<int>* block = nullptr;
    (void)block;
    const int n = last(p, 3) + list->value + static_cast<int>(extent(p));
    dispose(list);  // found through the argument's namespace
    return n;
}
