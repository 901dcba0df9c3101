// checkedptr: where the diagnostics go (CHECKEDPTR_LOG).
//
// Unset or empty, the diagnostic lines, the detail lines and the fatal messages
// go to standard output, as the trace lines and report() always do. `stderr`
// sends them to standard error, and a path (one with a '/', so that a mistyped
// `stderr` is refused rather than taken for a file name) appends them to that
// file. Either way each diagnostic is written whole by one write(), so that
// lines from several threads, or several processes sharing the file, never mix.
#ifndef CHECKEDPTR_LOG_H
#define CHECKEDPTR_LOG_H

#include <cerrno>       // errno, EINTR
#include <cstring>      // std::strerror
#include <iostream>     // std::cout
#include <string>       // std::string
#include <string_view>  // std::string_view

#include "checkedptr/config.h"    // CHECKEDPTR_HAS_POSIX_IO
#include "checkedptr/output.h"    // plain_output
#include "checkedptr/settings.h"  // setting_value, refusal
#include "checkedptr/threads.h"   // library_guard

#if defined(CHECKEDPTR_HAS_POSIX_IO)
#include <fcntl.h>   // open, O_APPEND, O_CLOEXEC
#include <unistd.h>  // write
#else
#include <cstdio>  // std::fopen, std::fwrite: the same, through the C library
#endif

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {

// Read and changed only under library_guard, in every mode.
struct log_state {
    int chosen = 0;  // 0 until read; 1 for standard output; 2 for a descriptor
#if defined(CHECKEDPTR_HAS_POSIX_IO)
    int fd = -1;
#else
    std::FILE* file = nullptr;
#endif
};
inline log_state logging;

// Reads CHECKEDPTR_LOG once; yields the line that refuses its value, or an empty
// string when it is accepted. A refused value leaves standard output chosen.
inline std::string open_log() {
    const library_guard lock;
    if (logging.chosen != 0) return {};
    logging.chosen = 1;
    const std::string_view value = setting_value(setting::log);
    if (value.empty() || value == "stdout") return {};
#if defined(CHECKEDPTR_HAS_POSIX_IO)
    if (value == "stderr") {
        logging.fd = 2;
    } else if (value.find('/') != std::string_view::npos) {
        // Close-on-exec: the program's own children do not inherit the log.
        const int fd = ::open(std::string(value).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0)
            return refusal(setting::log, value, std::string("cannot be opened: ") + std::strerror(errno));
        logging.fd = fd;
    }
    if (logging.fd >= 0) logging.chosen = 2;
#else
    if (value == "stderr") {
        logging.file = stderr;
    } else if (value.find('/') != std::string_view::npos) {
        logging.file = std::fopen(std::string(value).c_str(), "a");
        if (!logging.file)
            return refusal(setting::log, value, std::string("cannot be opened: ") + std::strerror(errno));
    }
    if (logging.file) logging.chosen = 2;
#endif
    if (logging.chosen == 2) return {};
    return refusal(setting::log, value, "is not one of: stdout, stderr, a path with a /");
}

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
