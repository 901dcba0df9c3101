// A shared library of ci_probe's: its static destructor runs during the exit,
// after those of the program, and must run before the chosen exit code ends it.
#include <cstdio>
#include <cstdlib>

namespace {

struct Library {
    ~Library() {
        if (const char* path = std::getenv("CI_PROBE_OUT")) {
            if (std::FILE* f = std::fopen(path, "a")) {
                std::fputs("library static destructor\n", f);
                std::fclose(f);
            }
        }
    }
} library;

}  // namespace

int ci_probe_library_answer() { return 0; }
