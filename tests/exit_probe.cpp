// A program whose static objects use the library while the process exits, for
// the exit test: what a failed access yields then, and how exit mode ends it.
// Its argument names what the object made before main does when destroyed.
// Built in the threads mode too, where it has a worker pool owned by a static,
// and threads that fail accesses all at once while a static's destructor waits
// to write the last line.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#if defined(CHECKEDPTR_THREADS)
#include <atomic>
#include <chrono>
#include <thread>
#endif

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
        } else if (std::strcmp(what, "exit-mode") == 0 || std::strcmp(what, "worker-exit") == 0) {
            ptr<int> none(0);
            none[0] = 1;  // the violation, in exit mode
            std::cout << "carried on in exit\n";
        }
    }
} late;

// A main-thread thread_local made after start-up, so destroyed first in exit().
struct Local {
    Local() = default;
    Local(const Local&) = delete;
    Local& operator=(const Local&) = delete;
    ~Local() {
        std::cout << "~Local: failing an access\n";
        ptr<int> none = nullptr;
        (void)none[0];
        std::cout << "~Local: carried on\n";
    }
};

#if defined(CHECKEDPTR_THREADS)
// A worker owned by a static and joined by its destructor, as pools are. It
// reads the violation count until told to stop, and once more after that, so
// that the destructor's join waits on the library's lock.
struct Pool {
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::uint64_t last = 0;
    std::thread worker;

    Pool() = default;
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    void start() {
        worker = std::thread([this] {
            while (!stop.load()) {
                (void)checkedptr::violation_count();
                ++rounds;
                std::this_thread::yield();
            }
            last = checkedptr::violation_count();
        });
        while (rounds.load() == 0) std::this_thread::yield();
    }
    ~Pool() {
        if (!worker.joinable()) return;
        std::cout << "~Pool joins\n" << std::flush;
        stop = true;
        worker.join();
        std::cout << "joined: " << last << " violations\n";
    }
} pool;  // destroyed before late

// Threads that fail accesses all at once, many times each, so that their
// violations come while the first ending runs.
constexpr int kRacers = 8;
constexpr int kRounds = 200;
std::atomic<bool> go{false};
std::atomic<int> ready{0};

struct Selected {
    int field = 0;
};

void race(bool select) {
    ++ready;
    while (!go.load()) std::this_thread::yield();
    for (int i = 0; i < kRounds; ++i) {
        if (select) {
            const sptr<Selected> none = nullptr;
            (void)none->field;  // ends the process once the handler returns
        } else {
            ptr<int> q(1);
            (void)q[1];
        }
    }
}

// Exit-time code that takes a while, as a log's flush does: an ending from
// another thread that cuts it short loses its last line.
struct Log {
    bool racing = false;
    Log() = default;
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;
    ~Log() {
        if (!racing) return;
        std::cout << "~Log flushes\n" << std::flush;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        std::cout << "log flushed\n" << std::flush;
    }
} log;  // destroyed first

// Exit-time code that joins a worker, which fails an access only once the
// library's ending has begun: in continue mode the worker goes on with the
// dummy, so the join returns.
struct Joiner {
    std::atomic<bool> now{false};
    std::thread worker;
    Joiner() = default;
    Joiner(const Joiner&) = delete;
    Joiner& operator=(const Joiner&) = delete;
    ~Joiner() {
        if (!worker.joinable()) return;
        now = true;
        worker.join();
        std::cout << "joined\n" << std::flush;
    }
} joiner;  // destroyed before log

// A handler that fails an access itself: the violation inside it ends the process.
void failAgain(const checkedptr::violation& v) {
    checkedptr::default_violation_handler(v);
    ptr<int> none = nullptr;
    (void)none[0];
}
#endif

}  // namespace

int main(int argc, char** argv) {
    what = argc > 1 ? argv[1] : "";
    // A setting the program gives itself once started, which is read (and
    // refused) at its first use alone.
    if (const char* later = std::getenv("EXIT_PROBE_LATER")) {
        const std::string setting = later;
        const std::size_t is = setting.find('=');
        setenv(setting.substr(0, is).c_str(), setting.substr(is + 1).c_str(), 1);
    }
    if (std::strcmp(what, "dummies") == 0) {
        ptr<tracked> p(0);
        const ptr<tracked>& c = p;
        ptr<ptr<int>> q(0);
        // Makes the dummies, after `late`.
        std::cout << "in main: " << p[0].value << c[0].value << q[0][0] << "\n";
    } else if (std::strcmp(what, "exit-mode") == 0) {
        checkedptr::set_violation_action(checkedptr::violation_action::exit);
        std::cout << "main done\n";  // still buffered when the violation comes
    } else if (std::strcmp(what, "tls-exit") == 0) {
        checkedptr::set_violation_action(checkedptr::violation_action::exit);
        static thread_local const Local local;
        (void)local;
        ptr<int> q(1);
        (void)q[1];  // ends the process, and local's violation comes inside that exit
        std::cout << "main returns\n";
#if defined(CHECKEDPTR_THREADS)
    } else if (std::strcmp(what, "worker-exit") == 0) {
        checkedptr::set_violation_action(checkedptr::violation_action::exit);
        std::thread t([] {
            ptr<int> q(1);
            (void)q[2];  // ends the process from this thread
        });
        t.join();
        std::cout << "main returns\n";
    } else if (std::strncmp(what, "pool", 4) == 0) {
        // The ending comes from the environment: exit mode, the limit, a refusal.
        pool.start();
        if (std::strcmp(what, "pool-handler") == 0) checkedptr::set_violation_handler(failAgain);
        ptr<int> q(1);
        (void)q[1];
        std::cout << "main returns\n";
    } else if (std::strcmp(what, "join-late") == 0) {
        joiner.worker = std::thread([] {
            while (!joiner.now.load()) std::this_thread::yield();
            ptr<int> q(1);
            (void)q[1];
            std::cout << "worker done\n" << std::flush;
        });
        ptr<int> q(1);
        (void)q[1];  // the limit of 1 ends the process
        std::cout << "main returns\n";
    } else if (std::strncmp(what, "race", 4) == 0) {
        // The ending comes from the environment (exit mode, the limit), a
        // fail-fast build or a failed selection.
        log.racing = true;
        const bool select = std::strcmp(what, "race-select") == 0;
        std::thread racers[kRacers];
        for (std::thread& t : racers) t = std::thread(race, select);
        while (ready.load() < kRacers) std::this_thread::yield();
        go = true;
        for (std::thread& t : racers) t.join();
        std::cout << "main returns\n";
#endif
    } else {
        std::cout << "usage: exit_probe "
                     "dummies|exit-mode|tls-exit|worker-exit|pool|pool-handler|join-late|race|race-select\n";
        return 2;
    }
    return 0;
}
