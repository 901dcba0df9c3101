// checkedptr: the report wing of a program built with CHECKEDPTR_COMPILED_ONCE,
// compiled here once, so that the program's other files compile only the
// declarations the pointers call (the CMake target checkedptr::compiled_once
// builds this file; other builds compile it beside their own files, with the
// same CHECKEDPTR_* switches).
#define CHECKEDPTR_DEFINE_ONCE
#include "checkedptr/ptr.h"
