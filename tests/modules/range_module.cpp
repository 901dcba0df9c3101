// A shared library built with hidden symbols, so that its handles of ranges
// (their free lists, their lock, the handle of iterators without a block) are
// its own and not the program's: ranges cross between it and the test.
#include "range_module.h"
#include "checkedptr/range.h"

void moduleCopies(const checkedptr::checked_range<int>& r) {
    const checkedptr::checked_range<int> copy = r;
    (void)copy;
}
checkedptr::checked_range<int> moduleMakes(const ptr<int>& p, int n) { return checkedptr::range(p, n); }
void moduleDrops(checkedptr::checked_range<int>& r) { r = {}; }
checkedptr::checked_iterator<int> moduleDefaultIterator() { return {}; }
