// checkedptr: module+offset to function, file and line, by a symbolizer program.
//
// As the sanitizers' runtimes do, the library runs a symbolizer in a child
// process, once per process, and asks it one address at a time through a socket
// pair that is the child's standard input and output: llvm-symbolizer (or the
// newest llvm-symbolizer-N), llvm-addr2line or addr2line, the first found on
// PATH, or the program CHECKEDPTR_SYMBOLIZER names. The program's own standard
// streams are never touched, and the descriptors are close-on-exec, numbered
// above 2 and checked before each use (descriptors.h), so the program's other
// children inherit none and the program's own never meet the library's. A child
// that is not there, answers nothing within the time allowed, ends, or answers
// what is not a stack is given up on for the rest of the process (and killed if
// it still runs): the detail line keeps its offsets, as without a symbolizer.
// The child is signalled and reaped only through a descriptor of that process
// itself (a pidfd), never by its number, which the program may have reaped and
// the system given to another of its children; without pidfds it is neither.
// Under secure execution the program is looked up in the system's directories
// alone (settings.h) and runs with the caller's own user and group.
#ifndef CHECKEDPTR_RESOLVER_H
#define CHECKEDPTR_RESOLVER_H

#include <cstdint>      // std::uintptr_t
#include <new>          // placement new
#include <string>       // std::string
#include <string_view>  // std::string_view
#include <vector>       // std::vector

#include "checkedptr/detail/config.h"       // CHECKEDPTR_HAS_SPAWN
#include "checkedptr/detail/descriptors.h"  // adopt, still_ours, let_go
#include "checkedptr/detail/output.h"       // hex
#include "checkedptr/detail/settings.h"     // setting_value, refused, program_named, secure_execution

#if defined(CHECKEDPTR_HAS_SPAWN)
#include <dirent.h>      // opendir: the versioned llvm-symbolizer-N
#include <fcntl.h>       // O_WRONLY
#include <poll.h>        // poll: the time allowed
#include <spawn.h>       // posix_spawn: no fork of a program that may be large or threaded
#include <sys/socket.h>  // socketpair, send, MSG_NOSIGNAL: a child that ended raises no SIGPIPE
#include <sys/stat.h>    // stat: a regular file
#include <sys/wait.h>    // waitpid
#include <unistd.h>      // access, getpid, close, read

#include <cerrno>   // errno, EINTR
#include <chrono>   // std::chrono::steady_clock
#include <csignal>  // SIGKILL, sigset_t
#include <cstdlib>  // std::getenv
#if defined(CHECKEDPTR_HAS_SYSCALL)
#include <sys/syscall.h>  // SYS_pidfd_open, SYS_pidfd_send_signal
#endif

extern char** environ;  // NOLINT(readability-redundant-declaration): the child's environment
#endif

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {

// One source-level frame: an inlined call expands to several, innermost first.
struct source_frame {
    std::string function;  // demangled; empty when unknown
    std::string place;     // file:line; empty when unknown
};

#if defined(CHECKEDPTR_HAS_SPAWN)

// How long one violation's stack may take, the symbolizer's start included.
inline constexpr int symbolizer_budget_ms = 5000;

struct symbolizer_child {
    pid_t pid = -1;
    own_descriptor socket;   // the child's standard input and output
    own_descriptor process;  // a pidfd; none where the system has none
    std::string module;      // addr2line serves one module; llvm-symbolizer any ("")
};

// Read and changed only under library_guard (the
// violation's).
struct resolver_state {
    int found = 0;           // 0 until looked up; 1 with a tool; -1 without
    std::string tool;        // the symbolizer's path
    bool addr2line = false;  // its kind: one module per child, no end-of-answer line
    pid_t owner = 0;         // the process the children belong to (a forked one starts its own)
    symbolizer_child children[4];
    std::string failure;  // why the stack is left out, once given up
    bool told = false;    // whether the failure was written
    bool busy = false;    // a stack is being named: a violation now (a signal handler's) gets none
    std::vector<std::string> unnamed;  // modules whose file the symbolizer cannot be given, told once
};
// Made on first use and never destroyed, so that a violation in a static
// constructor or destructor, or at exit, finds it ready.
inline resolver_state& resolving() {
    alignas(resolver_state) static unsigned char bytes[sizeof(resolver_state)];
    static resolver_state* const state = ::new (static_cast<void*>(bytes)) resolver_state;
    return *state;
}

// The first program of that name on PATH; with versioned, the highest name-N
// when there is no plain name (a distribution's llvm-symbolizer-14).
inline std::string on_path(std::string_view name, bool versioned) {
    const std::string_view path = search_path();
    std::string best;
    long bestVersion = -1;
    for (std::size_t from = 0; from <= path.size();) {
        std::size_t to = path.find(':', from);
        if (to == std::string_view::npos) to = path.size();
        const std::string dir(path.substr(from, to - from).empty() ? "." : path.substr(from, to - from));
        from = to + 1;
        std::string plain = dir + "/" + std::string(name);
        if (is_program(plain)) return plain;
        if (!versioned || bestVersion >= 0) continue;
        if (DIR* const d = ::opendir(dir.c_str())) {
            while (const dirent* e = ::readdir(d)) {
                const std::string_view entry = e->d_name;
                if (entry.size() <= name.size() + 1 || entry.substr(0, name.size()) != name ||
                    entry[name.size()] != '-')
                    continue;
                long version = 0;
                bool digits = true;
                for (const char c : entry.substr(name.size() + 1)) {
                    digits = digits && c >= '0' && c <= '9' && version < 100000;
                    version = version * 10 + (c - '0');
                }
                if (digits && version > bestVersion && is_program(dir + "/" + std::string(entry))) {
                    bestVersion = version;
                    best = dir + "/" + std::string(entry);
                }
            }
            ::closedir(d);
        }
    }
    return best;
}

// Chooses the symbolizer; yields the line that refuses CHECKEDPTR_SYMBOLIZER, or
// an empty string.
inline std::string choose_symbolizer() {
    if (resolving().found != 0) return {};
    resolving().found = -1;
    if (std::string line = refused(setting::symbolizer); !line.empty()) return line;
    const std::string_view value = setting_value(setting::symbolizer);
    std::string tool;
    if (!value.empty()) {
        tool = program_named(value);
    } else {
        tool = on_path("llvm-symbolizer", true);
        if (tool.empty()) tool = on_path("llvm-addr2line", false);
        if (tool.empty()) tool = on_path("addr2line", false);
        if (tool.empty()) {
            resolving().failure = "no llvm-symbolizer, llvm-addr2line or addr2line on PATH";
            return {};
        }
    }
    resolving().found = 1;
    resolving().tool = tool;
    const std::size_t slash = tool.rfind('/');
    resolving().addr2line =
        tool.find("addr2line", slash == std::string::npos ? 0 : slash) != std::string::npos;
    return {};
}

// Ends the child through its pidfd: the process the library started, even when
// the program has reaped it and its number belongs to another process now (a
// signal to a process that has ended does nothing, and the wait of one the
// program reaped fails). Without the pidfd, its socket's end is all it gets.
inline void end_child(symbolizer_child& c, bool kill) {
    static_cast<void>(kill);
    let_go(c.socket);
#if defined(CHECKEDPTR_HAS_SYSCALL) && defined(SYS_pidfd_send_signal)
    if (still_ours(c.process)) {
        if (kill) static_cast<void>(::syscall(SYS_pidfd_send_signal, c.process.fd, SIGKILL, nullptr, 0));
        constexpr auto by_pidfd = static_cast<idtype_t>(3);  // P_PIDFD, which older headers lack
        siginfo_t info{};
        while (::waitid(by_pidfd, static_cast<id_t>(c.process.fd), &info, WEXITED) < 0 && errno == EINTR) {
        }
    }
#endif
    let_go(c.process);
    c = symbolizer_child{};
}

// Gives up on the symbolizer for the rest of the process.
inline void give_up(const std::string& why) {
    for (symbolizer_child& c : resolving().children) end_child(c, true);
    resolving().found = -1;
    resolving().failure = resolving().tool + " " + why;
}

inline bool start_child(symbolizer_child& c, const std::string& module) {
    int made[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, made) != 0) return false;
    // Both above 2: the child's end too, which it gets as its 0 and 1.
    own_descriptor ours = adopt(made[0]);
    own_descriptor theirs = adopt(made[1]);
    if (ours.fd < 0 || theirs.fd < 0) {
        let_go(ours);
        let_go(theirs);
        return false;
    }
    const int ends[2] = {ours.fd, theirs.fd};
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
    ::posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Nor the program's own descriptors that are not close-on-exec.
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif
    // Signals the program blocks or ignores stay the program's business.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &all);
    // A setuid or setgid program's child runs as its caller: the effective user
    // and group become the real ones, which the program it runs then keeps.
    ::posix_spawnattr_setflags(&attributes,
                               static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                  (secure_execution() ? POSIX_SPAWN_RESETIDS : 0)));
    std::vector<std::string> args{resolving().tool};
    if (resolving().addr2line) {
        args.insert(args.end(), {"-i", "-f", "-C", "-e", module});
    } else {
        args.insert(args.end(), {"--inlines", "--demangle", "--functions=linkage"});
    }
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int error =
        ::posix_spawn(&pid, resolving().tool.c_str(), &actions, &attributes, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    ::close(ends[1]);
    if (error != 0) {
        ::close(ends[0]);
        return false;
    }
    c.pid = pid;
    c.socket = ours;
#if defined(CHECKEDPTR_HAS_SYSCALL) && defined(SYS_pidfd_open)
    // At once, before the program could have reaped a child that ended.
    c.process = adopt(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));  // close-on-exec already
#endif
    c.module = resolving().addr2line ? module : std::string();
    return true;
}

// The child that serves module, started if need be; null when there is none.
inline symbolizer_child* child_for(const std::string& module) {
    if (resolving().owner != ::getpid()) {
        // Copies of a parent's children after fork(): theirs to end, not this process's.
        for (symbolizer_child& c : resolving().children) {
            let_go(c.socket);
            let_go(c.process);
            c = symbolizer_child{};
        }
        resolving().owner = ::getpid();
    }
    const std::string key = resolving().addr2line ? module : std::string();
    for (symbolizer_child& c : resolving().children) {
        if (c.pid <= 0 || c.module != key) continue;
        if (still_ours(c.socket)) return &c;
        end_child(c, true);  // the program closed its socket: a new child in its place
        break;
    }
    for (symbolizer_child& c : resolving().children) {
        if (c.pid > 0) continue;
        if (start_child(c, module)) return &c;
        give_up("could not be started");
        return nullptr;
    }
    return nullptr;  // more modules than children: those frames keep their offsets
}

// Whether answer is whole: llvm-symbolizer ends each with an empty line; for
// addr2line the query is followed by address 0, whose "??" pair ends it (the
// answer itself has at least one pair, so the marker alone is not the end).
inline bool answered(const std::string& answer) {
    if (!resolving().addr2line)
        return answer.size() >= 2 && answer.compare(answer.size() - 2, 2, "\n\n") == 0;
    const std::string_view marker = "??\n??:0\n";
    return answer.size() > marker.size() &&
           answer.compare(answer.size() - marker.size(), marker.size(), marker) == 0;
}

// "file:line[:column][ (discriminator N)]" to "file:line"; empty when unknown,
// and false when the line is no place at all.
inline bool parse_place(std::string_view line, std::string& place) {
    if (const std::size_t d = line.find(" (discriminator "); d != std::string_view::npos)
        line = line.substr(0, d);
    const auto number_at_end = [](std::string_view s, std::size_t& colon) {
        colon = s.rfind(':');
        if (colon == std::string_view::npos || colon + 1 == s.size()) return false;
        if (s.substr(colon + 1) == "?") return true;  // addr2line: a file without a line
        const std::string_view digits = s.substr(colon + 1);
        return digits.find_first_not_of("0123456789") == std::string_view::npos;
    };
    std::size_t colon = 0;
    if (!number_at_end(line, colon)) return false;
    std::size_t before = 0;
    if (!resolving().addr2line && number_at_end(line.substr(0, colon), before)) line = line.substr(0, colon);
    const std::string_view number = line.substr(line.rfind(':'));
    place = line.substr(0, 2) == "??" || number == ":0" || number == ":?" ? std::string() : std::string(line);
    return true;
}

// The source frames at module+offset, innermost first; empty when the
// symbolizer is not there or has been given up on (resolving().failure says why).
inline std::vector<source_frame> resolve(const std::string& module, std::uintptr_t offset,
                                         std::chrono::steady_clock::time_point deadline) {
    if (resolving().found <= 0) return {};
    symbolizer_child* const c = child_for(module);
    if (!c) return {};
    std::string query =
        resolving().addr2line ? hex(offset) + "\n0x0\n" : "\"" + module + "\" " + hex(offset) + "\n";
    for (std::size_t sent = 0; sent < query.size();) {
        const ssize_t n = ::send(c->socket.fd, query.data() + sent, query.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            give_up("ended");
            return {};
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    while (!answered(answer)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{c->socket.fd, POLLIN, 0};
        const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            give_up("gave no answer within " + std::to_string(symbolizer_budget_ms / 1000) + " s");
            return {};
        }
        char chunk[4096];
        const ssize_t n = ::read(c->socket.fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            give_up("ended");
            return {};
        }
        answer.append(chunk, static_cast<std::size_t>(n));
        if (answer.size() > (1u << 16)) {
            give_up("answered what is not a stack");
            return {};
        }
    }
    answer.erase(answer.size() - (resolving().addr2line ? 8 : 2));
    // Pairs of lines: the function, then its place.
    std::vector<source_frame> frames;
    for (std::size_t at = 0; at < answer.size();) {
        const std::size_t end1 = answer.find('\n', at);
        const std::size_t end2 = end1 == std::string::npos ? end1 : answer.find('\n', end1 + 1);
        source_frame f;
        const std::string_view second = std::string_view(answer).substr(
            end1 + 1, (end2 == std::string::npos ? answer.size() : end2) - end1 - 1);
        if (end1 == std::string::npos || !parse_place(second, f.place)) {
            give_up("answered what is not a stack");
            return {};
        }
        f.function = answer.substr(at, end1 - at);
        if (f.function == "??") f.function.clear();
        // The part of a function that g++ laid out apart is the same function to its reader.
        if (const std::size_t cold = f.function.rfind(" (.cold"); cold != std::string::npos)
            f.function.erase(cold);
        frames.push_back(f);
        at = end2 == std::string::npos ? answer.size() : end2 + 1;
    }
    return frames;
}

#endif  // CHECKEDPTR_HAS_SPAWN

}  // namespace detail
}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

#endif  // CHECKEDPTR_RESOLVER_H
