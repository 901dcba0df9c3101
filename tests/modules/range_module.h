// What the shared library of range_module.cpp exports.
#ifndef CHECKEDPTR_TESTS_RANGE_MODULE_H
#define CHECKEDPTR_TESTS_RANGE_MODULE_H

#include "checkedptr/range.h"

// Overrides the library's hidden default visibility; without it the test could not link to these
// functions.
#define CHECKEDPTR_TEST_EXPORT __attribute__((visibility("default")))

CHECKEDPTR_TEST_EXPORT void moduleCopies(const checkedptr::checked_range<int>& r);
CHECKEDPTR_TEST_EXPORT checkedptr::checked_range<int> moduleMakes(const ptr<int>& p, int n);
// Assigns an empty range to the caller's object, so the library's code replaces its handle.
CHECKEDPTR_TEST_EXPORT void moduleDrops(checkedptr::checked_range<int>& r);
CHECKEDPTR_TEST_EXPORT checkedptr::checked_iterator<int> moduleDefaultIterator();

#endif  // CHECKEDPTR_TESTS_RANGE_MODULE_H
