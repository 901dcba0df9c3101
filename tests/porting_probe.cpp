// The porting table's C rows, each one element too far, as a ported program
// would run them in the default mode: the C call gets a stand-in and completes,
// the diagnostic reaches the output, and the program runs to its end. Its
// argument picks the row; "exit-after" ends with std::_Exit right after a
// violation, which must not lose the line.
#include <checkedptr/ptr.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <span>

int main(int argc, char** argv) {
    const char* const what = argc > 1 ? argv[1] : "";
    ptr<int> a(4), b(4, 7);
    ptr<char> name(8);
    if (std::strcmp(what, "memcpy") == 0) {
        std::memcpy(checkedptr::data(a, 5), checkedptr::data(b, 5), 5 * sizeof(int));
        std::printf("%d\n", a[3]);  // 0: nothing was copied into the block
    } else if (std::strcmp(what, "memset") == 0) {
        std::memset(checkedptr::data(a, 5), 0xff, 5 * sizeof(int));
        std::printf("%d\n", a[0]);
    } else if (std::strcmp(what, "strcpy") == 0) {
        // NOLINTNEXTLINE(clang-analyzer-security.insecureAPI.strcpy): the ported call, as it was
        std::strcpy(checkedptr::data(name, 9), "overflow");  // 9 characters into 8
        std::printf("[%s]\n", checkedptr::c_str(name));
    } else if (std::strcmp(what, "snprintf") == 0) {
        std::snprintf(checkedptr::data(name, 9), 9, "%s", "overflow");
        std::printf("[%s]\n", checkedptr::c_str(name));
    } else if (std::strcmp(what, "span") == 0) {
        const std::span<int> s(checkedptr::data(b, 5), 5);
        long sum = 0;
        for (const int x : s) sum += x;
        std::printf("%ld\n", sum);  // the stand-in's zeros
    } else if (std::strcmp(what, "exit-after") == 0) {
        std::printf("before\n");
        a[4] = 1;
        std::_Exit(0);
    } else {
        std::printf("usage: porting_probe memcpy|memset|strcpy|snprintf|span|exit-after\n");
        return 2;
    }
    std::printf("end\n");
    return 0;
}
