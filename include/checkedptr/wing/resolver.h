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
#include "checkedptr/detail/system.h"       // sys, open_file, poll_for: getpid, close, read, execv

#if defined(CHECKEDPTR_HAS_SPAWN)
#include <sched.h>  // clone, CLONE_VM, CLONE_VFORK: no fork of a program that may be large or threaded

#include <cerrno>   // errno, EINTR
#include <chrono>   // std::chrono::steady_clock
#include <csignal>  // SIGKILL, SIGCHLD, siginfo_t
#include <cstdlib>  // std::getenv
#include <cstring>  // std::memcpy
#if defined(CHECKEDPTR_HAS_TSAN) && defined(CHECKEDPTR_HAS_DLADDR)
#include <dlfcn.h>  // dlsym: the C library's clone
#endif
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
        own_descriptor d = adopt(open_file(dir.c_str(), open_read | open_cloexec));
        for (char entries[4096]; d.fd >= 0;) {
            const long n = ::syscall(sys.getdents64, d.fd, entries, sizeof entries);
            if (n <= 0) break;
            for (long at = 0; at < n;) {
                std::uint16_t length = 0;
                std::memcpy(&length, entries + at + offsetof(directory_entry, length), sizeof length);
                const std::string_view entry = entries + at + offsetof(directory_entry, name);
                at += length > 0 ? length : n;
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
        }
        let_go(d);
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
    let_go(c.socket);
    if (still_ours(c.process)) {
        if (kill) static_cast<void>(::syscall(sys_pidfd_send_signal, c.process.fd, SIGKILL, nullptr, 0));
        siginfo_t info{};
        while (::syscall(sys.waitid, by_pidfd, c.process.fd, &info, wait_exited, nullptr) < 0 &&
               errno == EINTR) {
        }
    }
    let_go(c.process);
    c = symbolizer_child{};
}

// Gives up on the symbolizer for the rest of the process.
inline void give_up(const std::string& why) {
    for (symbolizer_child& c : resolving().children) end_child(c, true);
    resolving().found = -1;
    resolving().failure = resolving().tool + " " + why;
}

// What the child does between clone() and its exec, in the program's memory
// and on a stack of its own while the program's thread waits: system calls
// alone, so that no lock, allocation, handler or sanitizer's bookkeeping of the
// program's is touched.
struct child_plan {
    const char* path;
    char* const* argv;
    int socket;      // becomes its standard input and output
    int null;        // /dev/null, its standard error
    bool reset_ids;  // a setuid or setgid program's child runs as its caller
    int error = 0;   // why the exec failed, written by the child
};
inline constexpr std::size_t child_stack_bytes = std::size_t{64} * 1024;

CHECKEDPTR_UNSANITIZED inline int run_child(void* data) noexcept {
    auto* const plan = static_cast<child_plan*>(data);
    // Every signal back to its default before any is let in (the program's
    // handlers are not the child's), then none blocked: signals the program
    // blocks or ignores stay the program's business.
    const std::uint64_t no_action[4] = {};  // the kernel's struct sigaction for SIG_DFL
    for (long s = 1; s < signal_count; ++s)
        ::syscall(sys.rt_sigaction, s, no_action, nullptr, std::size_t{8});
    // A setuid or setgid program's child runs as its caller: the effective user
    // and group become the real ones, which the program it runs then keeps.
    const long keep = -1;
    bool ready =
        !plan->reset_ids || (::syscall(sys.setresgid, keep, static_cast<long>(::getgid()), keep) == 0 &&
                             ::syscall(sys.setresuid, keep, static_cast<long>(::getuid()), keep) == 0);
    ready = ready && ::syscall(sys.dup3, plan->socket, 0, 0) == 0 &&
            ::syscall(sys.dup3, plan->socket, 1, 0) == 1 && ::syscall(sys.dup3, plan->null, 2, 0) == 2;
    if (ready) {
        // Nor the program's own descriptors that are not close-on-exec.
        ::syscall(sys_close_range, 3, ~0U, 0);
        const std::uint64_t none = 0;
        ::syscall(sys.rt_sigprocmask, mask_set, &none, nullptr, std::size_t{8});
        ::syscall(sys.execve, plan->path, plan->argv, ::environ);
    }
    plan->error = errno != 0 ? errno : ENOEXEC;
    ::syscall(sys.exit, 127);
    return 127;
}

// clone() as the C library defines it: a sanitizer's own may take it for a fork.
using clone_function = int (*)(int (*)(void*), void*, int, void*, ...);
inline clone_function system_clone() noexcept {
#if defined(CHECKEDPTR_HAS_TSAN) && defined(CHECKEDPTR_HAS_DLADDR)
    // The C library's own definition: the next one after the program may be the
    // sanitizer's, loaded as a library of its own (g++).
    static const auto own = [] {
        void* const c = ::dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
        return c ? reinterpret_cast<clone_function>(::dlsym(c, "clone")) : nullptr;
    }();
    if (own) return own;
#endif
    return &::clone;
}

inline bool start_child(symbolizer_child& c, const std::string& module) {
    int made[2];
    if (::syscall(sys.socketpair, socket_unix, socket_stream | open_cloexec, 0, made) != 0) return false;
    // Both above 2: the child's end too, which it gets as its 0 and 1.
    own_descriptor ours = adopt(made[0]);
    own_descriptor theirs = adopt(made[1]);
    own_descriptor null = adopt(open_file("/dev/null", open_write | open_cloexec));
    if (ours.fd < 0 || theirs.fd < 0 || null.fd < 0) {
        let_go(ours);
        let_go(theirs);
        let_go(null);
        return false;
    }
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
    child_plan plan{resolving().tool.c_str(), argv.data(), theirs.fd, null.fd, secure_execution()};
    // The child's stack grows down from its 16-aligned end.
    std::vector<char> stack(child_stack_bytes);
    char* const end = stack.data() + stack.size();
    char* const top = end - (reinterpret_cast<std::uintptr_t>(end) & 15);
    // All signals blocked until the child has set its own: a handler of the
    // program's must not run in it.
    const std::uint64_t all = ~std::uint64_t{0};
    std::uint64_t before = 0;
    ::syscall(sys.rt_sigprocmask, mask_set, &all, &before, std::size_t{8});
    int pidfd = -1;  // given at once, before the program could reap a child that ended
    const int pid =
        system_clone()(run_child, top, CLONE_VM | CLONE_VFORK | clone_pidfd | SIGCHLD, &plan, &pidfd);
    const int error = pid < 0 ? errno : plan.error;
    ::syscall(sys.rt_sigprocmask, mask_set, &before, nullptr, std::size_t{8});
    let_go(theirs);
    let_go(null);
    // Where the system has no CLONE_PIDFD, the pidfd at once.
    if (pid > 0 && pidfd < 0)
        pidfd = static_cast<int>(::syscall(sys_pidfd_open, pid, 0));  // close-on-exec already
    c.process = adopt(pid > 0 ? pidfd : -1);
    if (error != 0 || pid <= 0) {
        let_go(ours);
        if (pid > 0) {
            c.pid = pid;
            end_child(c, false);
        }
        return false;
    }
    c.pid = pid;
    c.socket = ours;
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
        // Not raising SIGPIPE when the child has ended.
        const long n = ::syscall(sys.sendto, c->socket.fd, query.data() + sent, query.size() - sent,
                                 send_no_signal, nullptr, 0);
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
        poll_entry p{c->socket.fd, poll_in, 0};
        const int ready = left.count() > 0 ? poll_for(p, static_cast<int>(left.count())) : 0;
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
