// checkedptr: the library's own file descriptors (the log, the symbolizer's
// socket and process), kept out of the program's way.
//
// A process may start with standard input, output or error closed; a
// descriptor the library makes then would take that number, and the program's
// next read of stdin, or its dup2() of a file onto 1, would meet the library's.
// So each is moved above 2 as it is made. The program may still close one and
// reuse its number, so each is known by what it refers to (device and inode),
// checked before each use, and closed only while it is still the library's.
#ifndef CHECKEDPTR_DESCRIPTORS_H
#define CHECKEDPTR_DESCRIPTORS_H

#include <cstdint>  // std::uint64_t

#include "checkedptr/detail/config.h"  // CHECKEDPTR_HAS_POSIX_IO
#include "checkedptr/detail/system.h"  // status_of, sys, dup_cloexec

#if defined(CHECKEDPTR_HAS_POSIX_IO)
namespace checkedptr::detail {

struct own_descriptor {
    int fd = -1;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

inline std::uint64_t device_of(const file_status& s) noexcept {
    return (std::uint64_t{s.dev_major} << 32) | s.dev_minor;
}

// Takes fd, just made by the library and close-on-exec; yields it numbered
// above 2 and known by what it refers to. fd -1 (or a failure) yields none.
inline own_descriptor adopt(int fd) noexcept {
    if (fd >= 0 && fd <= 2) {
        const int moved = static_cast<int>(::syscall(sys.fcntl, fd, dup_cloexec, 3));
        ::close(fd);
        fd = moved;
    }
    own_descriptor d;
    file_status s;
    if (fd < 0 || !status_of(fd, s)) {
        if (fd >= 0) ::close(fd);
        return d;
    }
    d.fd = fd;
    d.device = device_of(s);
    d.inode = s.inode;
    return d;
}

// Whether d's number still refers to what the library made.
inline bool still_ours(const own_descriptor& d) noexcept {
    file_status s;
    return d.fd >= 0 && status_of(d.fd, s) && device_of(s) == d.device && s.inode == d.inode;
}

// Closes d when it is still the library's, and forgets it either way: a number
// the program took over is the program's.
inline void let_go(own_descriptor& d) noexcept {
    if (still_ours(d)) ::close(d.fd);
    d = own_descriptor{};
}

}  // namespace checkedptr::detail

#endif  // CHECKEDPTR_HAS_POSIX_IO

#endif  // CHECKEDPTR_DESCRIPTORS_H
