// A user of the installed or embedded library.
#include <checkedptr/ptr.h>

#include <iostream>

int main() {
    sptr<int> p(2);
    p[1] = 7;
    std::cout << p[1] << "\n";
    std::cout << p[2] << "\n";
    return 0;
}
