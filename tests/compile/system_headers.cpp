// A user's file that includes the system headers the library makes its calls
// without, before the library's (-DSYSTEM_FIRST) or after: it compiles, the
// library's numbers and layouts are the system's, and the module names and the
// descriptors' identities agree with the system's own answers (the link map,
// fstat). Built and run by tests/scripts/system_headers.sh.
#if defined(SYSTEM_FIRST)
#include "system_headers.h"
#endif
#include <checkedptr/ptr.h>
#if !defined(SYSTEM_FIRST)
#include "system_headers.h"
#endif

#include <cstdio>
#include <string>

namespace cd = checkedptr::detail;

#if defined(SYS_fcntl64)
static_assert(cd::sys.fcntl == SYS_fcntl64, "fcntl64, which takes the same commands");
#else
static_assert(cd::sys.fcntl == SYS_fcntl, "fcntl");
#endif
static_assert(cd::sys.statx == SYS_statx && cd::sys.openat == SYS_openat &&
                  cd::sys.getdents64 == SYS_getdents64,
              "files");
static_assert(cd::sys.ppoll == SYS_ppoll && cd::sys.waitid == SYS_waitid &&
                  cd::sys.socketpair == SYS_socketpair && cd::sys.sendto == SYS_sendto,
              "child");
#if defined(SYS_setresuid32)
// Where the kernel has the 32-bit id calls as well, the plain names take 16-bit ids, so the
// numbers must be those of the calls ending in 32.
static_assert(cd::sys.setresuid == SYS_setresuid32 && cd::sys.setresgid == SYS_setresgid32, "ids");
#else
static_assert(cd::sys.setresuid == SYS_setresuid && cd::sys.setresgid == SYS_setresgid, "ids");
#endif
static_assert(cd::sys.rt_sigaction == SYS_rt_sigaction && cd::sys.rt_sigprocmask == SYS_rt_sigprocmask &&
                  cd::sys.dup3 == SYS_dup3 && cd::sys.close == SYS_close && cd::sys.execve == SYS_execve &&
                  cd::sys.exit == SYS_exit,
              "start");
static_assert(cd::sys_close_range == SYS_close_range && cd::sys_pidfd_open == SYS_pidfd_open &&
                  cd::sys_pidfd_send_signal == SYS_pidfd_send_signal,
              "pidfd");
// open_cloexec is compared with both O_CLOEXEC and SOCK_CLOEXEC, so one constant holds for files
// and sockets only while the system gives the two the same value.
static_assert(cd::open_read == O_RDONLY && cd::open_write == O_WRONLY && cd::open_create == O_CREAT &&
                  cd::open_append == O_APPEND && cd::open_cloexec == O_CLOEXEC &&
                  cd::open_cloexec == SOCK_CLOEXEC && cd::at_cwd == AT_FDCWD &&
                  cd::at_empty_path == AT_EMPTY_PATH && cd::dup_cloexec == F_DUPFD_CLOEXEC,
              "file flags");
static_assert(cd::socket_unix == AF_UNIX && cd::socket_stream == SOCK_STREAM &&
                  cd::send_no_signal == MSG_NOSIGNAL,
              "socket");
static_assert(cd::statx_type == STATX_TYPE && cd::statx_inode == STATX_INO && cd::file_type == S_IFMT &&
                  cd::regular_file == S_IFREG,
              "statx");
static_assert(cd::poll_in == POLLIN && cd::wait_exited == WEXITED && cd::mask_set == SIG_SETMASK &&
                  cd::signal_count == _NSIG && cd::clone_pidfd == CLONE_PIDFD,
              "flags");
// The statx call fills a whole struct statx, so the size must match as well as the offsets: a
// shorter buffer would be written past its end.
static_assert(sizeof(cd::file_status) == sizeof(struct statx) &&
                  offsetof(cd::file_status, mode) == offsetof(struct statx, stx_mode) &&
                  offsetof(cd::file_status, inode) == offsetof(struct statx, stx_ino) &&
                  offsetof(cd::file_status, dev_major) == offsetof(struct statx, stx_dev_major) &&
                  offsetof(cd::file_status, dev_minor) == offsetof(struct statx, stx_dev_minor),
              "struct statx");
static_assert(sizeof(cd::poll_entry) == sizeof(pollfd) &&
                  offsetof(cd::poll_entry, events) == offsetof(pollfd, events),
              "struct pollfd");
// The file header may be a prefix of the system's, as long as phoff and phnum lie where they
// should. A program header must have the exact size, because these stand in an array and a wrong
// size would misplace every entry after the first.
static_assert(sizeof(cd::elf_header) <= sizeof(ElfW(Ehdr)) &&
                  offsetof(cd::elf_header, phoff) == offsetof(ElfW(Ehdr), e_phoff) &&
                  offsetof(cd::elf_header, phnum) == offsetof(ElfW(Ehdr), e_phnum) &&
                  sizeof(cd::program_header) == sizeof(ElfW(Phdr)) &&
                  offsetof(cd::program_header, vaddr) == offsetof(ElfW(Phdr), p_vaddr) &&
                  offsetof(cd::program_header, memsz) == offsetof(ElfW(Phdr), p_memsz),
              "ELF headers");
static_assert(cd::loadable == PT_LOAD && cd::headers_segment == PT_PHDR && cd::at_phdr == AT_PHDR &&
                  cd::at_phnum == AT_PHNUM && cd::at_entry == AT_ENTRY,
              "ELF and auxv");

static int failures = 0;
// A failed check is printed and counted but does not stop the run, so one run shows every
// disagreement; main turns the count into the exit status.
static void expect(bool ok, const std::string& what) {
    if (!ok) {
        std::printf("FAILED: %s\n", what.c_str());
        ++failures;
    }
}

// Each module of the link map, by an address in its first loadable segment:
// the library names it as the link map does, at the offset from its load bias.
static int each_module(dl_phdr_info* info, std::size_t, void* data) {
    int& seen = *static_cast<int*>(data);
    for (int h = 0; h < info->dlpi_phnum; ++h) {
        const auto& segment = info->dlpi_phdr[h];
        // A segment of at least two bytes has a midpoint strictly inside it, past its first byte
        // and before its end.
        if (segment.p_type != PT_LOAD || segment.p_memsz < 2) continue;
        // With a load bias of 0x10000, vaddr 0x2000 and memsz 0x1000, the address is 0x12800, and
        // the offset expected below is 0x2800.
        const std::uintptr_t address = info->dlpi_addr + segment.p_vaddr + segment.p_memsz / 2;
        std::string module;
        std::uintptr_t offset = 0;
        bool main = false;
        const bool found = cd::module_of(reinterpret_cast<const void*>(address), module, offset, &main);
        const std::string name = info->dlpi_name ? info->dlpi_name : "";
        // The kernel's own mapped object is neither counted nor checked, whatever module_of
        // answered for it. The break leaves only the segment loop, so the walk goes on to the next
        // module.
        if (name.rfind("linux-vdso", 0) == 0 || name.rfind("linux-gate", 0) == 0) break;
        ++seen;
        expect(found, "module_of finds " + name);
        // The link map gives the program itself an empty name, which is what tells it from the
        // shared objects here.
        expect(main == name.empty(), "module_of tells whether " + name + " is the program");
        if (name.empty()) {
            expect(module == cd::main_program(nullptr), "the program is named by its path, not " + module);
        } else {
            expect(module == name, "module_of names " + name + " so, not " + module);
        }
        expect(offset == address - info->dlpi_addr,
               "the offset in " + module + " is taken from its load bias " + std::to_string(info->dlpi_addr));
        // One segment is enough for each module.
        break;
    }
    // Any other value would end dl_iterate_phdr's walk before the remaining modules.
    return 0;
}

// The library's declarations and the system's are one function each: no
// ambiguity when both are visible.
static bool one_function_each() {
    using namespace checkedptr::detail;
    void* frames[8];
    // The pointer's type includes noexcept, so this compiles only if the declaration found
    // promises it too. With the using-directive both declarations are visible, and the unqualified
    // name is ambiguous unless they denote one function.
    unsigned long (*const library)(unsigned long) noexcept = &getauxval;
    int (*const walk)(void**, int) = &backtrace;
    return getauxval(AT_PAGESZ) == ::getauxval(AT_PAGESZ) && backtrace(frames, 8) > 0 &&
           library == &::getauxval && walk == &::backtrace;
}

int main() {
    expect(one_function_each(), "getauxval and backtrace");

    int modules = 0;
    dl_iterate_phdr(each_module, &modules);
    // Without this, a walk that checked no module would pass.
    expect(modules > 0, "the link map has modules");
    // A code address of the program's own.
    std::string module;
    std::uintptr_t offset = 0;
    bool main = false;
    // The local main hides the function's name here. It is read only after module_of has returned,
    // since && evaluates its left side first.
    expect(cd::module_of(reinterpret_cast<const void*>(&each_module), module, offset, &main) && main,
           "the program's own code is in the program");

    // A descriptor's identity is fstat's device and inode.
    const cd::own_descriptor d = cd::adopt(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // The struct keyword is needed because a function called stat is declared as well.
    struct stat s {};
    expect(d.fd > 2 && ::fstat(d.fd, &s) == 0, "adopt opens above 2");
    // The device number holds the major in its upper 32 bits and the minor in its lower 32: major
    // 1 and minor 3 give 4294967299. It is compared with st_dev, the device the file's inode is
    // on, not with the device the file stands for.
    expect(d.inode == s.st_ino && d.device >> 32 == major(s.st_dev) &&
               (d.device & 0xffffffffu) == minor(s.st_dev),
           "a descriptor is known by fstat's device and inode");
    expect(cd::still_ours(d), "still_ours");
    // The copy is what is let go, so d keeps the old descriptor number and identity for the check
    // that follows.
    cd::own_descriptor copy = d;
    cd::let_go(copy);
    expect(!cd::still_ours(d), "a descriptor let go is not the library's");
    // The root directory normally has execute permission, so that permission alone would not be
    // enough to tell a program.
    expect(cd::is_program("/bin/sh") && !cd::is_program("/dev/null") && !cd::is_program("/") &&
               !cd::is_program(""),
           "is_program: a regular file that may be run");

    // The checked pointer is also used at run time in this mix of headers: the module count is
    // written and read back through it.
    ptr<int> p(2);
    p[1] = modules;
    std::printf("%d modules, %s\n", p[1], failures == 0 ? "all agree" : "some differ");
    return failures == 0 ? 0 : 1;
}
