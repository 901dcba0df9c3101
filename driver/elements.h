// The element types the self-test puts in blocks: a record and a string holder.
#ifndef CHECKEDPTR_DRIVER_ELEMENTS_H
#define CHECKEDPTR_DRIVER_ELEMENTS_H

#include <ostream>  // std::ostream

// A record of three fields; a new one is all zeros.
struct ms {
    int ival;
    double dval;
    char cval;

    ms() : ival(0), dval(0.0), cval('\0') {}
    ms(int i, double d, char c) : ival(i), dval(d), cval(c) {}
};

// Holds a pointer to characters that it never copies or frees, so copies share
// the text.
struct str {
    const char* text;

    str() : text(nullptr) {}
    str(const char* t) : text(t) {}  // NOLINT(google-explicit-constructor): words convert
};

inline std::ostream& operator<<(std::ostream& os, const str& s) {
    if (s.text) os << s.text;
    return os;
}

#endif  // CHECKEDPTR_DRIVER_ELEMENTS_H
