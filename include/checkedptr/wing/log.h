// checkedptr: where the diagnostics go (CHECKEDPTR_LOG).
//
// Unset or empty, the diagnostic lines, the detail lines and the fatal messages
// go to standard output, as the trace lines and report() always do. `stderr`
// sends them to standard error, and a path (one with a '/', so that a mistyped
// `stderr` is refused rather than taken for a file name) appends them to that
// file. Either way each diagnostic is written whole by one write(), so that
// lines from several threads, or several processes sharing the file, never mix.
// In a path, %p is the process id and %% a percent sign, so that the processes
// of a parallel test run each write a file of their own. In a file or on
// standard error every report begins with a marker line naming the library and
// the process; standard output, where a report always went alone, has none.
// The log file's descriptor is never 0, 1 or 2, and is checked before each
// write (descriptors.h): one the program closed and whose number now names
// another file is left alone, and the log opened again. Under secure execution
// a path is not opened (settings.h): the lines stay on standard output.
#ifndef CHECKEDPTR_LOG_H
#define CHECKEDPTR_LOG_H

#include <cerrno>       // errno, EINTR
#include <cstring>      // std::strerror; strdup
#include <iostream>     // std::cout
#include <string>       // std::string
#include <string_view>  // std::string_view

#include "checkedptr/detail/config.h"       // CHECKEDPTR_HAS_POSIX_IO
#include "checkedptr/detail/descriptors.h"  // adopt, still_ours: a descriptor of the library's own
#include "checkedptr/detail/output.h"       // plain_output
#include "checkedptr/detail/settings.h"     // setting_value, refused, refusal
#include "checkedptr/detail/threads.h"      // library_guard

#include "checkedptr/detail/system.h"  // open_file, open_*: write, getpid, readlink

#if !defined(CHECKEDPTR_HAS_POSIX_IO)
#include <cstdio>  // std::fopen, std::fwrite: the same, through the C library
#endif

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {

#if defined(CHECKEDPTR_HAS_POSIX_IO)
// Close-on-exec: the program's own children do not inherit the log.
inline own_descriptor open_log_file(const char* path) {
    return adopt(path ? open_file(path, open_write | open_append | open_create | open_cloexec, 0666) : -1);
}
#endif

// Read and changed only under library_guard, in every mode.
struct log_state {
    int chosen = 0;  // 0 until read; 1 for standard output; 2 for a descriptor
#if defined(CHECKEDPTR_HAS_POSIX_IO)
    int fd = -1;          // 2, or file.fd
    own_descriptor file;  // the log file the library opened
    // Its path, to open it again: never freed, so that the state stays trivial to
    // destroy and a diagnostic from exit-time code still finds it.
    char* path = nullptr;
#else
    std::FILE* file = nullptr;
#endif
};
inline log_state logging;

// This process's id, 0 where the platform has none to give.
inline long process_id() noexcept {
#if defined(CHECKEDPTR_HAS_POSIX_IO)
    return static_cast<long>(::getpid());
#else
    return 0;
#endif
}

// The path of the running program, "?" where it cannot be read.
inline std::string program_path() {
#if defined(__linux__)
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path);
    if (n > 0) return {path, static_cast<std::size_t>(n)};
#endif
    return "?";
}

// A path setting's value with %p as the process id and %% as a percent sign;
// any other % stays as written.
inline std::string expand_path(std::string_view value) {
    std::string path;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '%' && i + 1 < value.size() && (value[i + 1] == 'p' || value[i + 1] == '%')) {
            path += value[++i] == 'p' ? std::to_string(process_id()) : "%";
        } else {
            path += value[i];
        }
    }
    return path;
}

// The line that begins each report in a file or on standard error: grep for
// "==checkedptr==" finds them all, and each names its process.
inline std::string marker_line() {
    const std::string program = program_path();
    return "==checkedptr== pid " + std::to_string(process_id()) + " " +
           program.substr(program.rfind('/') == std::string::npos ? 0 : program.rfind('/') + 1) + "\n";
}

// Reads CHECKEDPTR_LOG once; yields the line that refuses its value, or an empty
// string when it is accepted. A refused value leaves standard output chosen.
inline std::string open_log() {
    const library_guard lock;
    if (logging.chosen != 0) return {};
    logging.chosen = 1;
    if (std::string line = refused(setting::log); !line.empty()) return line;
    const std::string_view value = setting_value(setting::log);
    if (value.empty() || value == "stdout") return {};
#if defined(CHECKEDPTR_HAS_POSIX_IO)
    if (value == "stderr") {
        logging.fd = 2;
    } else {
        logging.path = ::strdup(expand_path(value).c_str());
        logging.file = open_log_file(logging.path);
        if (logging.file.fd < 0)
            return refusal(setting::log, value, std::string("cannot be opened: ") + std::strerror(errno));
        logging.fd = logging.file.fd;
    }
    if (logging.fd >= 0) logging.chosen = 2;
#else
    if (value == "stderr") {
        logging.file = stderr;
    } else {
        logging.file = std::fopen(expand_path(value).c_str(), "a");
        if (!logging.file)
            return refusal(setting::log, value, std::string("cannot be opened: ") + std::strerror(errno));
    }
    if (logging.file) logging.chosen = 2;
#endif
    return {};
}

// Whether the diagnostics go to a file or standard error; open_log() has run.
inline bool logging_apart() noexcept { return logging.chosen == 2; }

// Writes text (whole lines) where CHECKEDPTR_LOG says, flushed; open_log() has run.
inline void write_log(const std::string& text) {
    if (logging.chosen != 2) {
        const plain_output plain(std::cout);  // holds library_guard too
        plain.out() << text;
        plain.out().flush();
        return;
    }
    const library_guard lock;
#if defined(CHECKEDPTR_HAS_POSIX_IO)
    if (logging.fd != 2 && !still_ours(logging.file)) {
        // The program closed the log; its number may be the program's now.
        logging.file = open_log_file(logging.path);
        logging.fd = logging.file.fd;
        if (logging.fd < 0) {
            logging.chosen = 1;
            write_log(text);
            return;
        }
    }
    // One write for the lot, as O_APPEND places it whole at the end; the loop is
    // only for a write that a signal or a full pipe cut short.
    const char* from = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(logging.fd, from, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // nowhere to write: the line is lost, the program is not
        from += n;
        left -= static_cast<std::size_t>(n);
    }
#else
    std::fwrite(text.data(), 1, text.size(), logging.file);
    std::fflush(logging.file);
#endif
}

}  // namespace detail
}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

#endif  // CHECKEDPTR_LOG_H
