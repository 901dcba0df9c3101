// checkedptr: checked, reference-counted smart pointers. This is the header to
// include; it brings in the three class templates and the functions around them.
//
// checkedptr::ptr<T> (pointer.h) designates an element of a shared,
// reference-counted block checkedptr::RCobj<T> (rcobj.h); both, and sptr<T>, are
// also global names unless CHECKEDPTR_NO_GLOBAL_NAMES is defined. It moves like
// a built-in pointer; every element access is checked against the block, and a
// bad access prints a one-line diagnostic and yields a per-type dummy element
// instead of touching memory. sptr<T> (sptr.h) adds member selection.
//
// Everything the library prints goes to std::cout, but the diagnostics and fatal
// messages, which go where CHECKEDPTR_LOG says (log.h). Every failed access,
// selection, distance and dispose passes through checkedptr::violated()
// (violation.h), which a handler and the CHECKEDPTR_ON_VIOLATION setting can act
// on. The fatal errors (a failed allocation, a block destroyed while pointers
// still refer to it) do not: they print their line and end the process through
// checkedptr::fatal_end().
//
// The self-test driver's report (tests/golden) pins part of the surface, so a
// well-meant change to any of these breaks its transcripts: the names RCobj,
// _max, array, refCnt and reSize; int operator!; ptr<T>::allocBytes, which no
// operation changes; the wording of the trace lines and the diagnostics; and
// the order of the virtual functions (the destructor, operator[], operator[]
// const, then sptr<T>'s operator->). Each class declares what the report pins
// first, then the additions in labelled groups.
#ifndef CHECKEDPTR_PTR_H
#define CHECKEDPTR_PTR_H

#include "checkedptr/interop.h"    // data, c_str, extent: checked storage handed to C
#include "checkedptr/iterator.h"   // std::iterator_traits for ptr<T> and sptr<T>
#include "checkedptr/make.h"       // make_ptr, make_sptr, dispose
#include "checkedptr/pointer.h"    // ptr<T>
#include "checkedptr/printers.h"   // the gdb printers, loaded by gdb from the program
#include "checkedptr/rcobj.h"      // RCobj<T>, the block
#include "checkedptr/sptr.h"       // sptr<T>
#include "checkedptr/version.h"    // CHECKEDPTR_VERSION
#include "checkedptr/violation.h"  // violation, the handlers, violated

// The library's names are checkedptr::ptr, checkedptr::sptr and checkedptr::RCobj,
// so that argument-dependent lookup finds dispose, data and the rest. The global
// names are what the self-test driver and most ported code spell; a program whose
// own names collide defines CHECKEDPTR_NO_GLOBAL_NAMES and spells them in full.
#if !defined(CHECKEDPTR_NO_GLOBAL_NAMES)
using checkedptr::ptr;
using checkedptr::RCobj;
using checkedptr::sptr;
#endif

// The report wing last, in every file, or with CHECKEDPTR_COMPILED_ONCE in the
// one that defines CHECKEDPTR_DEFINE_ONCE.
#if !defined(CHECKEDPTR_COMPILED_ONCE) || defined(CHECKEDPTR_DEFINE_ONCE)
#include "checkedptr/wing/all.h"
#endif

#endif  // CHECKEDPTR_PTR_H
