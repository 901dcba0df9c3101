// Helpers shared by the unit tests: capturing what the library prints, running
// code that ends the process in a child, and reading state reports back.
#ifndef CHECKEDPTR_TESTS_SUPPORT_H
#define CHECKEDPTR_TESTS_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "checkedptr/ptr.h"

namespace testing_support {

// Redirects std::cout into a string while alive.
class CoutCapture {
public:
    CoutCapture() : saved_(std::cout.rdbuf(buffer_.rdbuf())) {}
    ~CoutCapture() { std::cout.rdbuf(saved_); }
    CoutCapture(const CoutCapture&) = delete;
    CoutCapture& operator=(const CoutCapture&) = delete;

    // What was printed since the last take().
    std::string take() {
        std::string s = buffer_.str();
        buffer_.str("");
        return s;
    }

private:
    std::ostringstream buffer_;
    std::streambuf* saved_;
};

// Installs a violation handler for a scope, and puts back the one it replaced.
class HandlerScope {
public:
    explicit HandlerScope(checkedptr::violation_handler h)
        : previous_(checkedptr::set_violation_handler(h)) {}
    ~HandlerScope() { checkedptr::set_violation_handler(previous_); }
    HandlerScope(const HandlerScope&) = delete;
    HandlerScope& operator=(const HandlerScope&) = delete;

private:
    checkedptr::violation_handler previous_;
};

// Switches both trace switches of an element type on for a scope.
template <class T>
class TraceOn {
public:
    TraceOn() : block_(RCobj<T>::traceAlloc), pointer_(ptr<T>::traceAlloc) {
        RCobj<T>::traceAlloc = 1;
        ptr<T>::traceAlloc = 1;
    }
    ~TraceOn() {
        RCobj<T>::traceAlloc = block_;
        ptr<T>::traceAlloc = pointer_;
    }
    TraceOn(const TraceOn&) = delete;
    TraceOn& operator=(const TraceOn&) = delete;

private:
    int block_, pointer_;
};

struct ChildResult {
    std::string out;  // everything the child wrote to standard output
    bool exited;      // ended through exit, not a signal
    int status;       // its exit status
    int signal;       // the signal that ended it, or 0
};

// Sets an environment variable, or unsets it when value is null; for a child
// about to run a program under a given setting.
inline void setEnvironment(const char* name, const char* value) {
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

// Runs body in a forked child with standard output on a pipe. A body that
// returns ends the child with status 0, without exit-time clean-up.
template <class F>
ChildResult inChild(F body) {
    std::cout.flush();
    std::fflush(stdout);
    int fds[2];
    if (pipe(fds) != 0) std::abort();
    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        close(fds[0]);
        dup2(fds[1], STDOUT_FILENO);
        close(fds[1]);
        body();
        std::cout.flush();
        std::fflush(stdout);
        _exit(0);
    }
    close(fds[1]);
    ChildResult r{{}, false, -1, 0};
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exited = WIFEXITED(status);
    r.status = r.exited ? WEXITSTATUS(status) : -1;
    r.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return r;
}

// A state report read back. Parsing checks the frame and the line labels.
struct State {
    std::string label;
    std::uintmax_t top = 0, rptr = 0;
    bool attached = false;
    long long index = 0;
    int refCnt = 0, max = 0;
};

inline bool isAddress(const std::string& s) {
    if (s.size() < 10 || s.compare(0, 2, "0x") != 0) return false;
    for (std::size_t i = 2; i < s.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(s[i])) && (s[i] < 'a' || s[i] > 'f')) return false;
    return true;
}

inline State parseReport(const std::string& text) {
    static const std::string rule = "-------------------------------------------\n";
    State st;
    std::size_t pos = 0;
    auto expect = [&](const std::string& lit) {
        if (text.compare(pos, lit.size(), lit) != 0)
            throw std::runtime_error("report: expected \"" + lit + "\" at " + std::to_string(pos) + " in:\n" +
                                     text);
        pos += lit.size();
    };
    auto upTo = [&](const std::string& end) {
        const std::size_t e = text.find(end, pos);
        if (e == std::string::npos) throw std::runtime_error("report: missing \"" + end + "\" in:\n" + text);
        std::string v = text.substr(pos, e - pos);
        pos = e + end.size();
        return v;
    };
    auto address = [&](const std::string& lead) {
        expect(lead);
        const std::string a = upTo("\n");
        if (!isAddress(a)) throw std::runtime_error("report: bad address \"" + a + "\"");
        return static_cast<std::uintmax_t>(std::stoull(a.substr(2), nullptr, 16));
    };
    expect(rule);
    expect(" state of smart pointer ");
    st.label = upTo(":\n           top = ");
    pos -= std::string("           top = ").size();
    st.top = address("           top = ");
    st.rptr = address("          rptr = ");
    if (text.compare(pos, 17, "   array index = ") == 0) {
        st.attached = true;
        expect("   array index = ");
        st.index = std::stoll(upTo("\n"));
        expect(" RCobj::refCnt = ");
        st.refCnt = std::stoi(upTo("\n"));
        expect("   RCobj::_max = ");
        st.max = std::stoi(upTo("\n"));
    } else {
        expect(" no attached ref counting object\n");
    }
    expect(rule);
    expect("\n");
    if (pos != text.size()) throw std::runtime_error("report: trailing text in:\n" + text);
    return st;
}

template <class T>
State stateOf(const ptr<T>& p) {
    CoutCapture cap;
    // The move tests probe moved-from pointers on purpose: a move leaves them unattached.
    p.report("probe");  // NOLINT(clang-analyzer-cplusplus.Move)
    return parseReport(cap.take());
}

// Bytes a block of n elements charges to its family's counter.
template <class T>
constexpr int blockBytes(int n) {
    return n * static_cast<int>(sizeof(T)) + static_cast<int>(sizeof(RCobj<T>));
}

}  // namespace testing_support

#endif  // CHECKEDPTR_TESTS_SUPPORT_H
