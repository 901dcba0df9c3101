// checkedptr: the system calls the library makes for its own files, its
// symbolizer child and its module names, made so that a file including the
// library receives no system header beyond those the standard library's own
// headers bring (<unistd.h>, <signal.h>, <sched.h> with glibc and libstdc++).
//
// On Linux for x86-64, i386 and AArch64 the calls are made by number through
// syscall(), and the constants they take are written here; on other Linux
// targets both come from the system's headers. A C function is declared here
// only where the declaration is the C library's own, exactly, so that a user's
// file may include its header before or after the library's.
#ifndef CHECKEDPTR_SYSTEM_H
#define CHECKEDPTR_SYSTEM_H

#include <cstddef>  // offsetof
#include <cstdint>  // std::uint64_t

#include "checkedptr/detail/config.h"  // CHECKEDPTR_HAS_*

#if defined(__linux__) && __has_include(<unistd.h>)
#include <unistd.h>  // syscall, close, read, write

#if (defined(__x86_64__) && !defined(__ILP32__)) || defined(__i386__) || defined(__aarch64__)
#define CHECKEDPTR_SYSCALL_NUMBERS 1
#else
#include <fcntl.h>        // O_*, AT_*
#include <sys/socket.h>   // AF_UNIX, SOCK_*, MSG_NOSIGNAL
#include <sys/syscall.h>  // SYS_*
#endif

namespace checkedptr::detail {

#if defined(CHECKEDPTR_SYSCALL_NUMBERS)
struct syscall_numbers {
    long fcntl, statx, openat, getdents64, ppoll, waitid, socketpair, sendto, setresuid, setresgid,
        rt_sigaction, rt_sigprocmask, dup3, close, execve, exit;
};
#if defined(__x86_64__)
inline constexpr syscall_numbers sys{72, 332, 257, 217, 271, 247, 53, 44, 117, 119, 13, 14, 292, 3, 59, 60};
#elif defined(__i386__)
// fcntl64 takes the same commands; the 32-bit ids; ppoll with the 32-bit timespec below.
inline constexpr syscall_numbers sys{221, 383, 295, 220, 309, 284, 360, 369,
                                     208, 210, 174, 175, 330, 6,   11,  1};
#else
inline constexpr syscall_numbers sys{25, 291, 56, 61, 73, 95, 199, 206, 147, 149, 134, 135, 24, 57, 221, 93};
#endif
// The same on every Linux target.
inline constexpr long sys_close_range = 436;
inline constexpr long sys_pidfd_open = 434;
inline constexpr long sys_pidfd_send_signal = 424;

inline constexpr int open_read = 0;            // O_RDONLY
inline constexpr int open_write = 01;          // O_WRONLY
inline constexpr int open_create = 0100;       // O_CREAT
inline constexpr int open_append = 02000;      // O_APPEND
inline constexpr int open_cloexec = 02000000;  // O_CLOEXEC, also SOCK_CLOEXEC
inline constexpr int at_cwd = -100;            // AT_FDCWD
inline constexpr int at_empty_path = 0x1000;   // AT_EMPTY_PATH
inline constexpr int socket_unix = 1;          // AF_UNIX
inline constexpr int socket_stream = 1;        // SOCK_STREAM
inline constexpr int send_no_signal = 0x4000;  // MSG_NOSIGNAL
#else
struct syscall_numbers {
    long fcntl, statx, openat, getdents64, ppoll, waitid, socketpair, sendto, setresuid, setresgid,
        rt_sigaction, rt_sigprocmask, dup3, close, execve, exit;
};
inline constexpr syscall_numbers sys{SYS_fcntl,     SYS_statx,     SYS_openat,       SYS_getdents64,
                                     SYS_ppoll,     SYS_waitid,    SYS_socketpair,   SYS_sendto,
                                     SYS_setresuid, SYS_setresgid, SYS_rt_sigaction, SYS_rt_sigprocmask,
                                     SYS_dup3,      SYS_close,     SYS_execve,       SYS_exit};
inline constexpr long sys_close_range = SYS_close_range;
inline constexpr long sys_pidfd_open = SYS_pidfd_open;
inline constexpr long sys_pidfd_send_signal = SYS_pidfd_send_signal;
inline constexpr int open_read = O_RDONLY;
inline constexpr int open_write = O_WRONLY;
inline constexpr int open_create = O_CREAT;
inline constexpr int open_append = O_APPEND;
inline constexpr int open_cloexec = O_CLOEXEC;
inline constexpr int at_cwd = AT_FDCWD;
inline constexpr int at_empty_path = AT_EMPTY_PATH;
inline constexpr int socket_unix = AF_UNIX;
inline constexpr int socket_stream = SOCK_STREAM;
inline constexpr int send_no_signal = MSG_NOSIGNAL;
#endif
inline constexpr int dup_cloexec = 1030;   // F_DUPFD_CLOEXEC
inline constexpr int statx_type = 0x1;     // STATX_TYPE
inline constexpr int statx_inode = 0x100;  // STATX_INO
inline constexpr unsigned file_type = 0170000;
inline constexpr unsigned regular_file = 0100000;
inline constexpr int poll_in = 0x1;         // POLLIN
inline constexpr int wait_exited = 4;       // WEXITED
inline constexpr int by_pidfd = 3;          // P_PIDFD
inline constexpr int mask_set = 2;          // SIG_SETMASK
inline constexpr int signal_count = 65;     // _NSIG: signals 1 to 64
inline constexpr int clone_pidfd = 0x1000;  // CLONE_PIDFD

// The kernel's struct statx, the same on every target.
struct file_status {
    std::uint32_t mask, blksize;
    std::uint64_t attributes;
    std::uint32_t nlink, uid, gid;
    std::uint16_t mode, spare0;
    std::uint64_t inode, size, blocks, attributes_mask;
    std::uint64_t times[8];
    std::uint32_t rdev_major, rdev_minor, dev_major, dev_minor;
    std::uint64_t spare[14];
};
static_assert(offsetof(file_status, inode) == 32 && offsetof(file_status, dev_major) == 136 &&
                  sizeof(file_status) == 256,
              "struct statx");

// fd's status, or path's (following links); false when there is none.
inline bool status_of(int fd, file_status& s) noexcept {
    s = file_status{};
    return ::syscall(sys.statx, fd, "", at_empty_path, statx_type | statx_inode, &s) == 0;
}
inline bool status_of(const char* path, file_status& s) noexcept {
    s = file_status{};
    return ::syscall(sys.statx, at_cwd, path, 0, statx_type | statx_inode, &s) == 0;
}

// open(2) with flags and mode; -1 with errno set on failure.
inline int open_file(const char* path, int flags, unsigned mode = 0) noexcept {
    return static_cast<int>(::syscall(sys.openat, at_cwd, path, flags, mode));
}

// The kernel's struct pollfd and, for ppoll, struct timespec (the 32-bit one on i386).
struct poll_entry {
    int fd;
    short events;
    short revents;
};
struct poll_time {
    long seconds;
    long nanoseconds;
};
// poll(2): ready descriptors, 0 on time out, -1 with errno set.
inline int poll_for(poll_entry& p, int ms) noexcept {
    poll_time t{ms / 1000, (ms % 1000) * 1000000L};
    return static_cast<int>(::syscall(sys.ppoll, &p, 1, &t, nullptr, std::size_t{8}));
}

// The kernel's struct linux_dirent64, up to its name.
struct directory_entry {
    std::uint64_t inode;
    std::int64_t next;
    std::uint16_t length;
    unsigned char type;
    char name[1];
};

#if defined(__GLIBC__)
// As <sys/auxv.h> and <execinfo.h> declare them.
extern "C" unsigned long int getauxval(unsigned long int type) noexcept;
extern "C" int backtrace(void** array, int size);
#endif

}  // namespace checkedptr::detail

#endif  // __linux__

#endif  // CHECKEDPTR_SYSTEM_H
