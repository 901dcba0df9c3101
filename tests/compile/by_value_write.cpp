// Must not compile with WRITE defined: a write through the by-value accessor
// would land in a temporary that is thrown away. Without WRITE the same reads
// compile. Class-type members matter: their assignment is a member function,
// which a plain temporary accepts. The compile matrix expects an error on each
// line marked "rejected", and on no other.
#include <string>

#include "checkedptr/ptr.h"

struct Rec {
    std::string name;
};

std::size_t touch(const sptr<Rec>& r, const ptr<std::string>& p) {
#ifdef WRITE
    r[0].name = "x";               // rejected
    *p = "y";                      // rejected
    r[std::size_t{0}].name = "z";  // rejected
#endif
    return r[0].name.size() + (*p).size();
}

int main() {
    sptr<Rec> r(1);
    ptr<std::string> p(1);
    return static_cast<int>(touch(r, p));
}
