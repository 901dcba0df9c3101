// Without CASE this compiles: int and other integral counts, indexes and moves,
// and element types that can only be moved. With -DCASE=n the marked line after
// that case's #if must be rejected, and nothing else: a floating-point number
// would be truncated to int, and a move-only element cannot be copied from values.
#include <memory>

#include "checkedptr/ptr.h"

struct rec {
    int n;
};

int use(ptr<int>& p, const ptr<int>& c, sptr<rec>& s, const rec* recs, ptr<std::unique_ptr<int>>& u) {
    const int values[] = {1, 2};
    const std::unique_ptr<int> owners[1];
    (void)owners;
#if CASE == 1
    p[1.75] = 1;  // rejected
#elif CASE == 2
    (void)c[0.5];  // rejected
#elif CASE == 3
    (void)(p + 2.5);  // rejected
#elif CASE == 4
    (void)(2.5 + p);  // rejected
#elif CASE == 5
    (void)(p - 2.5);  // rejected
#elif CASE == 6
    p += 2.5;  // rejected
#elif CASE == 7
    p -= 0.5f;  // rejected
#elif CASE == 8
    ptr<int> q(3.9);  // rejected
#elif CASE == 9
    sptr<rec> t(3.9);  // rejected
#elif CASE == 10
    ptr<int> q(values, 2.0);  // rejected
#elif CASE == 11
    p.reSize(1e3);  // rejected
#elif CASE == 12
    RCobj<int> b(2.0);  // rejected
#elif CASE == 13
    sptr<rec> t(recs, 1.0L);  // rejected
#elif CASE == 14
    ptr<std::unique_ptr<int>> v(owners, 1);  // rejected
#elif CASE == 15
    sptr<std::unique_ptr<int>> v(owners, 1);  // rejected
#elif CASE == 16
    ptr<int> q(2.5, 7);  // rejected
#endif
    ptr<int> moved = p + 1L;
    moved += std::size_t{1};
    u.reSize(3);
    u[0] = std::make_unique<int>(1);
    const ptr<std::unique_ptr<int>>& cu = u;
    const std::unique_ptr<int>& first = cu[0];
#if defined(__SIZEOF_INT128__)
    __extension__ typedef __int128 wide;
    moved -= wide{2};
    p.reSize(wide{4});
    (void)c[wide{1}];
#endif
    return c[1] + s->n + recs[0].n + values[0] + moved[0] + *first;
}

int main() {
    ptr<int> p(3);
    sptr<rec> s(1);
    const rec recs[1] = {{2}};
    ptr<std::unique_ptr<int>> u(1);
    return use(p, p, s, recs, u);
}
