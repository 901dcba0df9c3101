// A program whose static objects use the library while the process exits, for
// the exit test: what a failed access yields then, and how exit mode ends it.
// Its argument names what the object made before main does when destroyed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "checkedptr/ptr.h"

namespace {

// Where tracked objects were destroyed, so that handing out a destroyed one
// shows (a store into the dying object itself may be optimised away).
std::uintptr_t destroyedAt[16];
int destroyed = 0;
bool copiedDestroyed = false;

bool wasDestroyed(const void* p) {
    for (int i = 0; i < destroyed; ++i)
        if (destroyedAt[i] == reinterpret_cast<std::uintptr_t>(p)) return true;
    return false;
}

// Only default-constructed ones are noted: the dummies are, the copies of them
// handed out by value are not.
struct tracked {
    int value = 1;
    bool noted = true;
    tracked() = default;
    tracked(const tracked& t) : value(t.value), noted(false) {
        copiedDestroyed = copiedDestroyed || wasDestroyed(&t);
    }
    tracked& operator=(const tracked& t) {
        value = t.value;
        return *this;
    }
    ~tracked() {
        if (noted && destroyed < 16) destroyedAt[destroyed++] = reinterpret_cast<std::uintptr_t>(this);
    }
};

const char* state(const tracked& t) { return wasDestroyed(&t) ? "destroyed" : "live"; }

const char* what = "";

// Made before main, so destroyed after the dummies that main's accesses make.
struct Late {
    Late() {
        // Runs after this object's destructor if the exit handlers ran twice.
        std::atexit([] { std::cout << "exit handler\n"; });
    }
    Late(const Late&) = delete;
    Late& operator=(const Late&) = delete;
    ~Late() {
        if (std::strcmp(what, "dummies") == 0) {
            ptr<tracked> none(0);
            std::cout << "by reference: " << state(none[0]) << "\n";
            const ptr<tracked>& byValue = none;
            const tracked copy = byValue[0];  // copied from the by-value dummy
            std::cout << "by value: " << (copiedDestroyed ? "destroyed" : "live") << copy.value << "\n";
            ptr<ptr<int>> nested(0);
            nested[1] = ptr<int>(2);  // a write into the dummy, which must be a live ptr<int>
            nested[1][1] = 7;
            std::cout << "nested: " << nested[1][1] << "\n";
        } else if (std::strcmp(what, "exit-mode") == 0) {
            ptr<int> none(0);
            none[0] = 1;  // the violation, in exit mode
            std::cout << "carried on in exit\n";
        }
    }
} late;

}  // namespace

int main(int argc, char** argv) {
    what = argc > 1 ? argv[1] : "";
    if (std::strcmp(what, "dummies") == 0) {
        ptr<tracked> p(0);
        const ptr<tracked>& c = p;
        ptr<ptr<int>> q(0);
        // Makes the dummies, after `late`.
        std::cout << "in main: " << p[0].value << c[0].value << q[0][0] << "\n";
    } else if (std::strcmp(what, "exit-mode") == 0) {
        checkedptr::set_violation_action(checkedptr::violation_action::exit);
        std::cout << "main done\n";  // still buffered when the violation comes
    } else {
        std::cout << "usage: exit_probe dummies|exit-mode\n";
        return 2;
    }
    return 0;
}
