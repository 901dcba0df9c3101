// Must not compile with WRITE defined: a write through the by-value accessor
// would land in a temporary that is thrown away. Without WRITE the same reads
// compile. Class-type members matter: their assignment is a member function,
// which a plain temporary accepts.
#include <string>

#include "checkedptr/ptr.h"

struct Rec {
    std::string name;
};

std::size_t touch(const sptr<Rec>& r, const ptr<std::string>& p) {
#ifdef WRITE
    r[0].name = "x";
    *p = "y";
    r[std::size_t{0}].name = "z";
#endif
    return r[0].name.size() + (*p).size();
}

int main() {
    sptr<Rec> r(1);
    ptr<std::string> p(1);
    return static_cast<int>(touch(r, p));
}
