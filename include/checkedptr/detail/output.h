// checkedptr: how the library writes numbers and addresses, leaving the caller's
// stream settings alone.
#ifndef CHECKEDPTR_OUTPUT_H
#define CHECKEDPTR_OUTPUT_H

#include <charconv>  // std::to_chars: no locale, no stream flags
#include <cstddef>   // std::ptrdiff_t
#include <cstdint>   // std::uintptr_t
#include <ostream>   // std::ostream, std::streamsize
#include <string>    // std::string

#include "checkedptr/detail/threads.h"  // library_guard
#if defined(CHECKEDPTR_THREADS)
#include <sstream>  // std::ostringstream: a line is written whole
#endif

namespace checkedptr {
inline namespace CHECKEDPTR_MODE_NAMESPACE {
namespace detail {

// An integer that inserts as plain decimal, '-' first when negative, whatever
// base, sign or width flags the stream carries.
struct decimal {
    long long value;
    explicit decimal(long long v) noexcept : value(v) {}
};

inline std::ostream& operator<<(std::ostream& os, decimal d) {
    char text[24];
    const char* const end = std::to_chars(text, text + sizeof text, d.value).ptr;
    return os.write(text, end - text);
}

// Writes "0x" and the lowercase hexadecimal digits of v, zero-filled to at
// least minDigits digits (at most 2 * sizeof v), at out; yields the end. Into
// a buffer, so that the trace lines allocate nothing.
inline char* hex(char* out, std::uintptr_t v, int minDigits) noexcept {
    char digits[2 * sizeof v] = {};
    char* const end = std::to_chars(digits, digits + sizeof digits, v, 16).ptr;
    *out++ = '0';
    *out++ = 'x';
    for (auto n = end - digits; n < minDigits && n < static_cast<std::ptrdiff_t>(sizeof digits); ++n)
        *out++ = '0';
    for (const char* d = digits; d != end; ++d) *out++ = *d;
    return out;
}
inline std::string hex(std::uintptr_t v) {
    char text[2 + 2 * sizeof v];
    return {text, hex(text, v, 1)};
}

// An address that inserts as "0x" and at least eight lowercase hexadecimal
// digits, whatever the stream's flags, fill, width or locale.
struct address {
    std::uintptr_t value;
    explicit address(const void* p) noexcept : value(reinterpret_cast<std::uintptr_t>(p)) {}
};

inline std::ostream& operator<<(std::ostream& os, address a) {
    char text[2 + 2 * sizeof(std::uintptr_t)];
    return os.write(text, hex(text, a.value, 8) - text);
}

// What the library writes goes to out() while this is alive. It writes without
// a pending field width; the caller's width is back afterwards, for the caller's
// own next insertion. With CHECKEDPTR_THREADS, out() is a buffer that goes to the
// stream in one write, flushed, when this ends, so that no other thread's output
// falls inside a line, and the stream's own settings are not touched.
#if defined(CHECKEDPTR_THREADS)
class plain_output {
public:
    explicit plain_output(std::ostream& os) : os_(os) {}
    ~plain_output() {
        const std::string text = buffer_.str();
        os_.write(text.data(), static_cast<std::streamsize>(text.size()));
        os_.flush();
    }
    plain_output(const plain_output&) = delete;
    plain_output& operator=(const plain_output&) = delete;
    std::ostream& out() const noexcept { return buffer_; }

private:
    library_guard lock_;
    std::ostream& os_;
    mutable std::ostringstream buffer_;
};
#else
class plain_output {
public:
    explicit plain_output(std::ostream& os) : os_(os), width_(os.width(0)) {}
    ~plain_output() { os_.width(width_); }
    plain_output(const plain_output&) = delete;
    plain_output& operator=(const plain_output&) = delete;
    std::ostream& out() const noexcept { return os_; }

private:
    library_guard lock_;  // first: the width is saved and restored under it
    std::ostream& os_;
    std::streamsize width_;
};
#endif

}  // namespace detail
}  // namespace CHECKEDPTR_MODE_NAMESPACE
}  // namespace checkedptr

#endif  // CHECKEDPTR_OUTPUT_H
