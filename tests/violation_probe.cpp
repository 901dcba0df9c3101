// A program that commits one kind of violation, named by its argument, for the
// tests that look at it from outside: exit status, signal, the detail line and
// its addresses, and the debugger.
#include <cstring>
#include <iostream>

#include "checkedptr/ptr.h"

namespace probe {
struct gauge {
    int level = 0;
};
}  // namespace probe

namespace {

int pastTheEnd() {
    ptr<int> p(10);
    return p[10];  // the failing access
}

// Through a reference the accessor is called, not inlined.
int throughReference(ptr<int>& p) {
    return p[-1];  // the failing access through a reference
}

int selectNothing() {
    sptr<probe::gauge> s(0);
    return s->level;  // the failing selection
}

// A scan for a character the block does not hold, which in a build that goes
// on after a violation would never end: the dummy never matches. It gives up
// after 10000 steps, so that a limit that fails to end it fails quickly.
int runaway() {
    ptr<char> text(3);
    text[0] = 'a';
    text[1] = 'b';
    ptr<char> p = text;
    for (int steps = 0; *p != 'z'; ++p)
        if (++steps == 10000) return 0;
    return 1;
}

void countingHandler(const checkedptr::violation& v) {
    std::cout << "handler: index " << v.index << ", count " << checkedptr::violation_count() << "\n";
}

void dangle() {
    auto* block = new RCobj<int>(2);
    ++block->refCnt;  // a pointer the block does not know is gone
    delete block;
}

}  // namespace

int main(int argc, char** argv) {
    const char* const what = argc > 1 ? argv[1] : "";
    if (std::strcmp(what, "access") == 0) {
        std::cout << pastTheEnd() << "\n";
    } else if (std::strcmp(what, "reference") == 0) {
        ptr<int> p(3);
        std::cout << throughReference(p) << "\n";
    } else if (std::strcmp(what, "selection") == 0) {
        std::cout << selectNothing() << "\n";
    } else if (std::strcmp(what, "dangling") == 0) {
        dangle();
    } else if (std::strcmp(what, "exit-in-code") == 0) {
        checkedptr::set_violation_action(checkedptr::violation_action::exit);
        std::cout << pastTheEnd() << "\n";
    } else if (std::strcmp(what, "continue-in-code") == 0) {
        checkedptr::set_violation_action(checkedptr::violation_action::continue_);
        std::cout << pastTheEnd() << "\n";
    } else if (std::strcmp(what, "write") == 0) {
        ptr<int> p(2);
        p[2] = 7;  // the failing write
        std::cout << "wrote " << p[3] << "\n";
    } else if (std::strcmp(what, "handler") == 0) {
        checkedptr::set_violation_handler(countingHandler);
        ptr<int> p(4);
        p[4] = 1;
        p[5] = 2;
    } else if (std::strcmp(what, "traced") == 0) {
        // A diagnostic between a state report and the trace lines.
        RCobj<int>::traceAlloc = 1;
        ptr<int> p(2);
        p.report("p");
        std::cout << p[2] << "\n";
    } else if (std::strcmp(what, "runaway") == 0) {
        std::cout << runaway() << "\n";
    } else if (std::strcmp(what, "clean") == 0) {
        ptr<int> p(2);
        p[1] = 3;
        std::cout << p[1] << "\n";  // no violation at all
    } else {
        std::cout << "usage: violation_probe "
                     "access|reference|selection|dangling|exit-in-code|continue-in-code|write|handler|traced|"
                     "runaway|clean\n";
        return 2;
    }
    std::cout << "carried on\n";
    return 0;
}
