// A program with one failing access of each shape the stack's first frame must
// get right, named by its argument: the line marked for it is where the stack
// beneath the detail line starts, in the function named after the marker.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <numeric>
#if defined(CHECKEDPTR_THREADS)
#include <thread>
#include <vector>
#endif

#include "checkedptr/interop.h"
#include "checkedptr/ptr.h"
#include "checkedptr/range.h"
#include "totals.h"

// Each function stays a frame of its own at -O2, as a user's would often be.
#define STACK_PROBE_FRAME __attribute__((noinline))

STACK_PROBE_FRAME int sum(ptr<int> p, int n) {
    int s = 0;
    for (int i = 0; i <= n; ++i) s += p[i];  // the failing access in sum
    return s;
}

// The end one past the block: the standard library's code makes the access.
STACK_PROBE_FRAME void sortDescending(ptr<int> p, int n) {
    std::sort(p, p + n + 1, [](int a, int b) { return a > b; });  // the failing access in sortDescending
}

STACK_PROBE_FRAME int throughRange(ptr<int> p, int n) {
    int s = 0;
    for (const int v : checkedptr::range(p, n + 1)) s += v;  // the failing access in throughRange
    return s;
}

STACK_PROBE_FRAME int throughData(ptr<int> p, int n) {
    const int* const raw = checkedptr::data(p, n + 1);  // the failing access in throughData
    return raw ? raw[0] : -1;
}

STACK_PROBE_FRAME int inTemplate(ptr<int> p, int n) { return total(p, n); }

// A violation while the process exits.
struct AtExit {
    AtExit(const AtExit&) = delete;
    AtExit& operator=(const AtExit&) = delete;
    AtExit() = default;
    ~AtExit() {
        if (!armed) return;
        ptr<int> p(3);
        std::cout << sum(p, 3) << "\n";
    }
    bool armed = false;
};
AtExit atExit;

int main(int argc, char** argv) {
    const char* const what = argc > 1 ? argv[1] : "";
    ptr<int> p(3);
    for (int i = 0; i < 3; ++i) p[i] = 10 * (i + 1);
    if (std::strcmp(what, "sum") == 0) {
        std::cout << sum(p, 3) << "\n";
    } else if (std::strcmp(what, "sort") == 0) {
        sortDescending(p, 3);
        std::cout << p[0] << "\n";
    } else if (std::strcmp(what, "range") == 0) {
        std::cout << throughRange(p, 3) << "\n";
    } else if (std::strcmp(what, "data") == 0) {
        std::cout << throughData(p, 3) << "\n";
    } else if (std::strcmp(what, "template") == 0) {
        std::cout << inTemplate(p, 3) << "\n";
    } else if (std::strcmp(what, "children") == 0) {
        // The descriptors a child of the program starts with, after the symbolizer's start.
        std::cout << sum(p, 3) << "\n" << std::flush;
        return std::system("ls /proc/self/fd | tr '\\n' ' '; echo");
    } else if (std::strcmp(what, "exiting") == 0) {
        atExit.armed = true;
#if defined(CHECKEDPTR_THREADS)
    } else if (std::strcmp(what, "threads") == 0) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) threads.emplace_back([p] { static_cast<void>(sum(p, 3)); });
        for (std::thread& t : threads) t.join();
#endif
    } else {
        std::cout << "usage: stack_probe sum|sort|range|data|template|children|exiting|threads\n";
        return 2;
    }
    return 0;
}
