// checkedptr: the library's version, the one place it is written. CMake reads
// these three lines for project(VERSION), and so for the package's version file
// and checkedptr.pc; code tests CHECKEDPTR_VERSION, 10000 * major + 100 * minor
// + patch, so that CHECKEDPTR_VERSION >= 10000 means 1.0.0 or later.
#ifndef CHECKEDPTR_VERSION_H
#define CHECKEDPTR_VERSION_H

#define CHECKEDPTR_VERSION_MAJOR 1
#define CHECKEDPTR_VERSION_MINOR 0
#define CHECKEDPTR_VERSION_PATCH 0

#define CHECKEDPTR_VERSION \
    (CHECKEDPTR_VERSION_MAJOR * 10000 + CHECKEDPTR_VERSION_MINOR * 100 + CHECKEDPTR_VERSION_PATCH)

#endif  // CHECKEDPTR_VERSION_H
