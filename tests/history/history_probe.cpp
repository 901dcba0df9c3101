// A program with one mistake of each kind whose cause lies away from the
// access, named by its arguments, each run in turn. Each line marked "// access: NAME",
// "// released: NAME" or "// made: NAME" is the line the report must name for
// that part of it; history.sh finds them by their markers.
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <iostream>
#if defined(CHECKEDPTR_THREADS)
#include <thread>
#include <vector>
#endif

#include "checkedptr/ptr.h"

// Each function stays a frame of its own at -O2, as a user's would often be.
#define HISTORY_PROBE_FRAME __attribute__((noinline))

struct node {
    int value = 0;
    sptr<node> next;
};

HISTORY_PROBE_FRAME int keptCopy() {
    ptr<int> p(4);  // made: copy
    ptr<int> q = p;
    checkedptr::dispose(p);  // released: copy
    return q[1];             // access: copy
}

HISTORY_PROBE_FRAME void keptPosition() {
    ptr<int> p(4);  // made: position
    ptr<int> q = p + 2;
    p.reSize(64);  // released: position
    q[0] = 5;      // access: position
}

HISTORY_PROBE_FRAME void twice() {
    ptr<int> p(4);  // made: twice
    ptr<int> q = p;
    checkedptr::dispose(p);  // released: twice
    checkedptr::dispose(q);  // access: twice
}

HISTORY_PROBE_FRAME void interior() {
    ptr<int> p(4);               // made: interior
    checkedptr::dispose(p + 1);  // access: interior
}

HISTORY_PROBE_FRAME void leak() {
    sptr<node> a = checkedptr::make_sptr<node>();  // made: cycle
    sptr<node> b = checkedptr::make_sptr<node>();  // made: cycle
    a->next = b;
    b->next = a;
    new ptr<int>(10);  // made: holder
}

// Blocks that static objects hold: gone before the report, made before main and
// after the first block.
ptr<int> early(3);
HISTORY_PROBE_FRAME void clean() {
    static sptr<node> late = checkedptr::make_sptr<node>();
    late->next = checkedptr::make_sptr<node>();
    ptr<int> p(8);
    p.reSize(2);
    checkedptr::dispose(p);
}

// The same leaks, made far below the frames that later calls use, so that the
// words they leave there lie beyond where the stack is read at exit.
HISTORY_PROBE_FRAME void leakBelow() {
    volatile char below[16384];
    below[0] = 1;
    leak();
    below[1] = below[0];
}

// Ends the process from below frames that still hold blocks: a block of its
// own, a list of two nodes held through its head's block alone, and a block
// held through a node's element.
HISTORY_PROBE_FRAME void exitHere() {
    std::cout << "end" << std::endl;
    std::exit(0);
}
HISTORY_PROBE_FRAME void holdAndExit() {
    ptr<int> held(5);
    sptr<node> list = checkedptr::make_sptr<node>();
    list->next = checkedptr::make_sptr<node>();
    ptr<ptr<int>> table(2);
    table[1] = ptr<int>(6);
    exitHere();
}

// A child forked from a process with blocks: it ends with them alive, as its
// parent's frames held them.
HISTORY_PROBE_FRAME void forkAndWait() {
    ptr<int> held(7);
    std::cout.flush();
    const pid_t child = fork();
    if (child == 0) std::exit(0);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || status != 0) std::cout << "no child\n";
}

int main(int argc, char** argv) {
    for (int a = 1; a < argc; ++a) {
        const char* const what = argv[a];
        if (!std::strcmp(what, "copy")) std::cout << keptCopy() << "\n";
        if (!std::strcmp(what, "position")) keptPosition();
        if (!std::strcmp(what, "twice")) twice();
        if (!std::strcmp(what, "interior")) interior();
        if (!std::strcmp(what, "leak")) leak();
        if (!std::strcmp(what, "clean")) clean();
        if (!std::strcmp(what, "below")) leakBelow();
        if (!std::strcmp(what, "deep")) holdAndExit();
        if (!std::strcmp(what, "fork")) forkAndWait();
#if defined(CHECKEDPTR_THREADS)
        // Blocks made, resized and gone on several threads at once.
        if (!std::strcmp(what, "threads")) {
            std::vector<std::thread> workers;
            for (int t = 0; t < 4; ++t)
                workers.emplace_back([] {
                    for (int i = 0; i < 2000; ++i) {
                        ptr<int> p(4);
                        p.reSize(8);
                        checkedptr::dispose(p);
                    }
                });
            for (std::thread& w : workers) w.join();
            leak();
        }
#endif
    }
    std::cout << "end\n";
}
