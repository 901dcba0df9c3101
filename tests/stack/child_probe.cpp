// A program that does to its descriptors, children and privileges what a
// correct program may, around violations with the detail line and its stack:
// the symbolizer child must never get in its way. Each mode prints what the
// program saw; child.sh compares it.
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "checkedptr/ptr.h"

#define CHILD_PROBE_FRAME __attribute__((noinline))

CHILD_PROBE_FRAME int sum(ptr<int> p, int n) {
    int s = 0;
    for (int i = 0; i <= n; ++i) s += p[i];  // the failing access in sum
    return s;
}

namespace {

int fail() {
    ptr<int> p(3);
    return sum(p, 3);
}

// This process's children, by /proc: the library's symbolizer among them.
std::vector<pid_t> children() {
    std::vector<pid_t> found;
    std::ifstream list("/proc/self/task/" + std::to_string(getpid()) + "/children");
    for (pid_t pid = 0; list >> pid;) found.push_back(pid);
    return found;
}

std::string status_line(pid_t pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, key.size(), key) == 0) return line;
    return key + " ?";
}

void say(const std::string& line) {  // straight to descriptor 1, whatever it is now
    const std::string text = line + "\n";
    static_cast<void>(write(1, text.data(), text.size()));
}

// Started with standard input closed: the library's socket must not become
// it, so that reading it fails at once, as it would without the library.
int closedStdin() {
    fail();
    char c = 0;
    const ssize_t n = read(0, &c, 1);
    std::cout << "stdin: " << n << " " << (n < 0 && errno == EBADF ? "EBADF" : std::strerror(errno))
              << std::endl;
    return 0;
}

// Started with standard output closed, the log in a file: the program puts
// its own file on 1 and then on every number above it that the library may
// hold; the library must write none of its lines there, nor close any of them.
int takeOver(const char* mine) {
    fail();
    const int fd = fcntl(open(mine, O_WRONLY | O_CREAT | O_TRUNC, 0644), F_DUPFD, 20);
    if (fd < 0) return 3;
    for (int n = 1; n < 16; ++n)
        if (n != 2) dup2(fd, n);
    say("program line 1");
    fail();
    say("program line 2");
    int open = 0;
    for (int n = 1; n < 16; ++n) open += n != 2 && fcntl(n, F_GETFD) >= 0;
    say("descriptors of the program's still open: " + std::to_string(open) + " of 14");
    return 0;
}

// The program reaps the symbolizer after it ends, and its next child gets the
// same pid; the library's next violation must leave that child alone.
int reaped() {
    fail();
    const std::vector<pid_t> mine = children();
    if (mine.size() != 1) {
        std::cout << "children: " << mine.size() << std::endl;
        return 3;
    }
    const pid_t symbolizer = mine[0];
    kill(symbolizer, SIGKILL);
    int status = 0;
    if (waitpid(-1, &status, 0) != symbolizer) return 4;
    // A worker with that pid (root only: clone3 with the pid asked for).
    int go[2];
    if (pipe(go) != 0) return 5;
    struct {
        unsigned long long flags, pidfd, child_tid, parent_tid, exit_signal, stack, stack_size, tls, set_tid,
            set_tid_size, cgroup;
    } args{};
    pid_t want = symbolizer;
    args.exit_signal = SIGCHLD;
    args.set_tid = reinterpret_cast<std::uintptr_t>(&want);  // not sign-extended at 32 bits
    args.set_tid_size = 1;
    std::cout << std::flush;
    const long worker = syscall(SYS_clone3, &args, sizeof args);
    if (worker == 0) {
        close(go[1]);
        char c = 0;
        static_cast<void>(read(go[0], &c, 1));
        _exit(7);
    }
    if (worker != symbolizer) {
        std::cout << "worker: not given pid " << symbolizer << ": " << std::strerror(errno) << std::endl;
        return 6;
    }
    fail();
    close(go[1]);
    status = 0;
    const pid_t got = waitpid(static_cast<pid_t>(worker), &status, 0);
    if (got != worker)
        std::cout << "worker: waitpid failed: " << std::strerror(errno) << std::endl;
    else
        std::cout << "worker: "
                  << (WIFEXITED(status) ? "exited " + std::to_string(WEXITSTATUS(status))
                                        : "killed by signal " + std::to_string(WTERMSIG(status)))
                  << std::endl;
    return 0;
}

// The user and group of the symbolizer child (run setuid: the caller's).
int privileged() {
    fail();
    for (const pid_t c : children())
        std::cout << "child " << status_line(c, "Uid:") << " " << status_line(c, "Gid:") << std::endl;
    return 0;
}

// A violation in a signal handler while the program's own is being named.
ptr<int> shared(3);
void onAlarm(int) { static_cast<void>(shared[7]); }
int inHandler() {
    std::signal(SIGALRM, onAlarm);
    itimerval once{};
    once.it_value.tv_usec = 300000;
    setitimer(ITIMER_REAL, &once, nullptr);
    fail();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "closed-stdin") return closedStdin();
    if (what == "take-over" && argc > 2) return takeOver(argv[2]);
    if (what == "reaped") return reaped();
    if (what == "privileged") return privileged();
    if (what == "signal") return inHandler();
    if (what == "deleted") {  // the program's own file is gone
        unlink(argv[0]);
        return fail() == 60 ? 0 : 1;
    }
    if (what == "replaced" && argc > 3) {  // a library an upgrade replaced on disk
        void* const library = dlopen(argv[2], RTLD_NOW);
        auto* const lib_fail = library ? reinterpret_cast<int (*)()>(dlsym(library, "lib_fail")) : nullptr;
        if (!lib_fail || std::rename(argv[3], argv[2]) != 0) return 3;
        return lib_fail() == 60 ? 0 : 1;
    }
    if (what == "std-thread") {  // no frame of the user's: the standard library's code in a thread
        ptr<int> p(3);
        std::thread t(std::sort<ptr<int>>, p, p + 4);
        t.join();
        return 0;
    }
    if (what == "sum") return fail() == 60 ? 0 : 1;
    std::cout << "usage: child_probe closed-stdin|take-over FILE|reaped|privileged|signal|deleted|replaced "
                 "LIB NEW|std-thread|sum\n";
    return 2;
}
