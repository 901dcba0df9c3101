// A program for the harm test: what a correct program that uses the library
// in unusual places must see, each case named by its argument.
//
// Built plain:
//   stand-in-at-exit  a static object made before main writes, from its
//                     destructor, through a stand-in that main asked for
//   abort-twice       abort mode, and a SIGABRT handler that fails a check
// Built with CHECKEDPTR_THREADS:
//   slab-failure      the allocation of a slab of range handles fails; the
//                     fatal error's exit-time code then makes a range
//   handles-bounded   2,000 threads each end the ranges that main made; prints
//                     how many slabs of handles were allocated
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#if defined(CHECKEDPTR_THREADS)
#include <atomic>
#include <thread>
#include <vector>
#endif
#include <unistd.h>

#include "checkedptr/ptr.h"
#include "checkedptr/range.h"

// ThreadSanitizer's runtime defines the allocation functions itself, so the
// cases that replace them are left out there (harm_test skips them).
#if defined(__SANITIZE_THREAD__)
#define HARM_PROBE_OWN_NEW 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HARM_PROBE_OWN_NEW 0
#endif
#endif
#if !defined(HARM_PROBE_OWN_NEW)
#define HARM_PROBE_OWN_NEW 1
#endif

namespace {

int* kept = nullptr;  // a stand-in's elements

// Made before main, so destroyed after everything main made.
struct early {
    early() = default;
    early(const early&) = delete;
    early& operator=(const early&) = delete;
    ~early() {
        if (!kept) return;
        // A large stand-in lives in pages of its own, which a free would unmap.
        for (int i = 0; i < (1 << 20); i += 4096) kept[i] = i;
        std::printf("wrote through the stand-in at exit\n");
        std::fflush(stdout);
    }
} const writer;

#if defined(CHECKEDPTR_THREADS)
// The allocations of slabs of handles, whatever their element type's size.
#if HARM_PROBE_OWN_NEW
constexpr std::size_t slabBytes = checkedptr::detail::range_handles<int>::slabBytes;
#endif
std::atomic<long> slabs{0};
std::atomic<bool> failNextSlab{false};

// Made before main: a range made while the process exits.
struct rangeAtExit {
    rangeAtExit() = default;
    rangeAtExit(const rangeAtExit&) = delete;
    rangeAtExit& operator=(const rangeAtExit&) = delete;
    ~rangeAtExit() {
        if (!failNextSlab.load() && slabs.load() == 0) return;
        ptr<int> p(3);
        int sum = 0;
        for (const int v : checkedptr::range(p, 3)) sum += v;
        std::printf("a range at exit: %d\n", sum);
        std::fflush(stdout);
    }
} const atExit;
#endif

void failInHandler(int) {
    ptr<int> p(1);
    (void)p[1];
}

}  // namespace

#if defined(CHECKEDPTR_THREADS) && HARM_PROBE_OWN_NEW
// Every form below takes from malloc and gives back to free; g++ cannot see that
// the array forms it pairs them with come to the same, once it inlines a block
// of one's allocation here.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// The nothrow form is the one the handles' slabs take.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (n == slabBytes) {
        ++slabs;
        if (failNextSlab.exchange(false)) return nullptr;
    }
    return std::malloc(n ? n : 1);
}
void* operator new(std::size_t n) {
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
#endif

int main(int argc, char** argv) {
    alarm(20);  // a hang is a failure, not a stuck test
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "stand-in-at-exit") {
        const ptr<int> none = nullptr;
        kept = checkedptr::data(none, 1 << 20);
        return 0;
    }
    if (what == "abort-twice") {
        std::signal(SIGABRT, failInHandler);
        failInHandler(0);
        std::printf("not aborted\n");
        return 0;
    }
#if defined(CHECKEDPTR_THREADS) && HARM_PROBE_OWN_NEW
    if (what == "slab-failure") {
        failNextSlab.store(true);
        ptr<int> p(2);
        for (const int v : checkedptr::range(p, 2)) std::printf("%d\n", v);
        std::printf("no failure\n");
        return 0;
    }
    if (what == "handles-bounded") {
        for (int round = 0; round < 2000; ++round) {
            ptr<int> p(4);
            auto* ranges = new std::vector<decltype(checkedptr::range(p, 4))>();
            for (int i = 0; i < 40; ++i) ranges->push_back(checkedptr::range(p, 4));
            std::thread([ranges] { delete ranges; }).join();
        }
        std::printf("slabs %ld\n", slabs.load());
        return 0;
    }
#endif
    std::printf("unknown case %s\n", what.c_str());
    return 2;
}
