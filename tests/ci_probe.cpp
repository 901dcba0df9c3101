// A program for the CI settings' test (scripts/ci_run.sh): violations, then an
// ending of its argument's choosing, with exit-time work before and after the
// first violation that writes to the file CI_PROBE_OUT names.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "checkedptr/ptr.h"

int ci_probe_library_answer();  // ci_probe_library.cpp, a shared library with a static destructor

namespace {

void note(const char* what) {
    if (const char* path = std::getenv("CI_PROBE_OUT")) {
        if (std::FILE* f = std::fopen(path, "a")) {
            std::fputs(what, f);
            std::fclose(f);
        }
    }
}

// Made before main, so destroyed after every exit handler main registers.
struct Early {
    ~Early() { note("static destructor\n"); }
} early;

int atPlace(const ptr<int>& p, int i) { return p[i]; }  // the loop's place

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    const int status = argc > 2 ? std::atoi(argv[2]) : 0;
    std::atexit([] { note("exit handler before\n"); });
    std::printf("main\n");
    if (ci_probe_library_answer() != 0) return 2;
    ptr<int> p(3);
    if (what == "places") {
        int sum = 0;
        for (int i = 0; i < 32; ++i) sum += atPlace(p, 3 + i);
        // Twelve more places, one violation each.
        sum += p[10];
        sum += p[11];
        sum += p[12];
        sum += p[13];
        sum += p[14];
        sum += p[15];
        sum += p[16];
        sum += p[17];
        sum += p[18];
        sum += p[19];
        sum += p[20];
        sum += p[21];
        std::printf("sum %d\n", sum);
    } else if (what != "none") {
        std::printf("%d\n", p[3]);
    }
    std::atexit([] { note("exit handler after\n"); });
    std::printf("unflushed");  // no newline: written at exit, with the stream's flush
    if (what == "quick_exit") std::quick_exit(0);
    if (what == "_Exit") std::_Exit(0);
    return status;
}
