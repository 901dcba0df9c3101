// checkedptr: how the library writes numbers and addresses, leaving the caller's
// stream settings alone.
#ifndef CHECKEDPTR_OUTPUT_H
#define CHECKEDPTR_OUTPUT_H

#include <cstdint>  // std::uintptr_t
#include <ostream>  // std::ostream, std::streamsize

#include "checkedptr/threads.h"  // library_guard
#if defined(CHECKEDPTR_THREADS)
#include <sstream>  // std::ostringstream: a line is written whole
#include <string>   // std::string
#endif

namespace checkedptr::detail {

// An integer that inserts as plain decimal, '-' first when negative, whatever
// base, sign or width flags the stream carries.
struct decimal {
    long long value;
    explicit decimal(long long v) noexcept : value(v) {}
};

inline std::ostream& operator<<(std::ostream& os, decimal d) {
    char text[24];
    char* end = text + sizeof text;
    char* at = end;
    // Negated as unsigned, so the most negative value has a magnitude too.
    unsigned long long magnitude = static_cast<unsigned long long>(d.value);
    if (d.value < 0) magnitude = 0ULL - magnitude;
    do {
        *--at = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (d.value < 0) *--at = '-';
    return os.write(at, end - at);
}

// Writes v in lowercase hexadecimal, at least minDigits digits, into the
// characters before end; yields where they start.
inline char* hexDigits(char* end, std::uintptr_t v, int minDigits) noexcept {
    char* at = end;
    do {
        *--at = "0123456789abcdef"[v % 16];
        v /= 16;
    } while (v != 0 || end - at < minDigits);
    return at;
}

// An address that inserts as "0x" and at least eight lowercase hexadecimal
// digits, whatever the stream's flags, fill, width or locale.
struct address {
    std::uintptr_t value;
    explicit address(const void* p) noexcept : value(reinterpret_cast<std::uintptr_t>(p)) {}
};

inline std::ostream& operator<<(std::ostream& os, address a) {
    char text[2 + 2 * sizeof(std::uintptr_t)];
    char* const end = text + sizeof text;
    char* at = hexDigits(end, a.value, 8);
    *--at = 'x';
    *--at = '0';
    return os.write(at, end - at);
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
    explicit plain_output(std::ostream& os) noexcept : os_(os), width_(os.width(0)) {}
    ~plain_output() { os_.width(width_); }
    plain_output(const plain_output&) = delete;
    plain_output& operator=(const plain_output&) = delete;
    std::ostream& out() const noexcept { return os_; }

private:
    std::ostream& os_;
    std::streamsize width_;
};
#endif

}  // namespace checkedptr::detail

#endif  // CHECKEDPTR_OUTPUT_H
