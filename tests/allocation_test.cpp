// Allocation failures and placement, with the global allocation functions of
// this binary replaced: the library's non-throwing allocations can be made to
// fail or to land at chosen addresses, and everything else goes to malloc.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "checkedptr/ptr.h"
#include "support.h"

using testing_support::CoutCapture;
using testing_support::inChild;
using testing_support::stateOf;

namespace {

// Non-throwing allocation that succeeds this many more times; negative: always.
int successesLeft = -1;
// The next non-throwing allocations of single objects that fail, before any
// other test.
int objectFailures = 0;
// A simulated heap limit: larger non-throwing requests fail.
constexpr std::size_t heapLimit = std::size_t{1} << 30;
// When set, the next non-throwing array allocations are served from here, at
// the offsets listed, which keep the alignment that new[] guarantees.
alignas(__STDCPP_DEFAULT_NEW_ALIGNMENT__) unsigned char arena[1024];
const std::size_t* script = nullptr;
// The same for the next non-throwing allocations of single objects.
const std::size_t* objectScript = nullptr;
// Non-throwing allocations made so far, and those of them given back (of the
// last 256 made).
long nothrowAllocations = 0;
long deallocations = 0;
const void* recent[256];

void* counted(void* p) {
    if (p) recent[nothrowAllocations++ % 256] = p;
    return p;
}

bool inArena(const void* p) { return p >= arena && p < arena + sizeof arena; }

void* nothrowAllocation(std::size_t n, bool array) {
    if (n > heapLimit) return nullptr;
    if (!array && objectFailures > 0) {
        --objectFailures;
        return nullptr;
    }
    if (successesLeft == 0) return nullptr;
    if (successesLeft > 0) --successesLeft;
    const std::size_t*& places = array ? script : objectScript;
    if (places) {
        const std::size_t at = *places++;
        if (at + n > sizeof arena || at % __STDCPP_DEFAULT_NEW_ALIGNMENT__ != 0) std::abort();
        return counted(arena + at);
    }
    return counted(std::malloc(n ? n : 1));
}

void* throwingAllocation(std::size_t n) {
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

// The storages followed, and the order in which they were given back; a write
// to standard output when the watched one is, which works while the process
// exits.
const void* followed[16];
int followedCount = 0;
int givenBack[16];
int givenBackCount = 0;
const void* watched = nullptr;
// Bytes of the followed storage that must be addressable when it is given back
// (a block object's allocation, its element's slot included): an allocator of the
// program's own hands them out again as they are.
std::size_t followedBytes[16];
bool poisonedWhenGivenBack = false;

void deallocate(void* p) noexcept {
#if defined(CHECKEDPTR_HAS_ASAN)
    for (int i = 0; i < followedCount; ++i)
        if (p == followed[i] && followedBytes[i] != 0 && __asan_region_is_poisoned(p, followedBytes[i]))
            poisonedWhenGivenBack = true;
#endif
    for (const void*& r : recent) {
        if (p && r == p) {
            r = nullptr;
            ++deallocations;
            break;
        }
    }
    for (int i = 0; i < followedCount; ++i)
        if (p == followed[i] && givenBackCount < 16) givenBack[givenBackCount++] = i;
    if (p && p == watched) {
        static const char line[] = "watched storage given back\n";
        if (write(STDOUT_FILENO, line, sizeof line - 1) < 0) std::abort();
    }
    if (!inArena(p)) std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return throwingAllocation(n); }
void* operator new[](std::size_t n) { return throwingAllocation(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return nothrowAllocation(n, false); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return nothrowAllocation(n, true); }
void operator delete(void* p) noexcept { deallocate(p); }
void operator delete[](void* p) noexcept { deallocate(p); }
void operator delete(void* p, std::size_t) noexcept { deallocate(p); }
void operator delete[](void* p, std::size_t) noexcept { deallocate(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { deallocate(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { deallocate(p); }
// Over-aligned elements' storage, counted with the rest.
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    const auto align = static_cast<std::size_t>(a);
    if (n > heapLimit || successesLeft == 0) return nullptr;
    if (successesLeft > 0) --successesLeft;
    return counted(std::aligned_alloc(align, (n + align - 1) / align * align));
}
void operator delete[](void* p, std::align_val_t) noexcept { deallocate(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { deallocate(p); }

namespace {

TEST(AllocationDeathTest, EachFailedAllocationHasItsMessage) {
    struct Case {
        const char* what;
        std::function<void()> run;
        std::string message;
    };
    const Case cases[] = {
        {"block object",
         [] {
             successesLeft = 0;
             ptr<int> p(3);
         },
         "memory allocation failure in ptr<T>()\n"},
        {"element array",
         [] {
             successesLeft = 1;
             ptr<int> p(3);
         },
         "memory alloc failure in RCobj()\n"},
        {"resize",
         [] {
             ptr<int> p(3);
             successesLeft = 0;
             p.reSize(4);
         },
         "memory allocation failure in RCobj<T>::reSize()\n"},
        {"resize of an unattached pointer",
         [] {
             ptr<double> p(0);
             successesLeft = 1;
             p.reSize(2);
         },
         "memory alloc failure in RCobj()\n"},
        {"count too large for the heap", [] { ptr<double> p(INT_MAX); }, "memory alloc failure in RCobj()\n"},
        {"resize too large for the heap",
         [] {
             ptr<double> p(1);
             p.reSize(INT_MAX);
         },
         "memory allocation failure in RCobj<T>::reSize()\n"},
        // INT_MAX elements of 16 bytes do not fit in a 32-bit size_t
        {"byte size overflows", [] { ptr<long double> p(INT_MAX); }, "memory alloc failure in RCobj()\n"},
        // A block of one is one allocation; when that fails, the block object and
        // the element are allocated apart, and fail as they always did.
        {"block of one",
         [] {
             successesLeft = 0;
             ptr<int> p(1);
         },
         "memory allocation failure in ptr<T>()\n"},
        {"make_ptr",
         [] {
             successesLeft = 0;
             checkedptr::make_ptr<int>(5);
         },
         "memory alloc failure in RCobj()\n"},
        {"make_ptr, the block object apart",
         [] {
             objectFailures = 2;  // the block with its element, then the object alone
             checkedptr::make_ptr<int>(5);
         },
         "memory allocation failure in ptr<T>()\n"},
        {"block of one, the element apart",
         [] {
             objectFailures = 1;
             successesLeft = 1;
             ptr<int> p(1);
         },
         "memory alloc failure in RCobj()\n"},
        {"elements of a pointer block",
         [] {
             successesLeft = 4;
             ptr<ptr<int>> pp(4);
         },
         "memory allocation failure in ptr<T>()\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = inChild([&] {
            std::cout << "start\n";
            c.run();
            std::cout << "not reached\n";
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "start\n" + c.message);
    }
}

struct Three {
    char c[3];
};
struct Wide {  // a power-of-two size larger than the allocation alignment
    int v[8];
};

// A position left in released storage that a later array covers at an offset
// that is not a whole number of elements designates no element of it: rounding
// it to one would hand out a neighbour.
template <class T>
void checkMisalignedStalePosition(std::size_t later) {
    const std::size_t places[] = {64, 256, later};
    script = places;
    ptr<T> owner(4);  // at arena + 64
    ptr<T> stale(owner);
    ++stale;          // arena + 64 + sizeof(T)
    owner.reSize(2);  // moves to arena + 256
    owner.reSize(8);  // arena + later, some bytes before the old array
    script = nullptr;
    ASSERT_EQ(stateOf(owner).rptr, reinterpret_cast<std::uintptr_t>(arena + later));
    ASSERT_EQ(stateOf(stale).rptr, reinterpret_cast<std::uintptr_t>(arena + 64 + sizeof(T)));
    CoutCapture cap;
    stale[0];
    stale[1];
    stale[-1];
    EXPECT_EQ(cap.take(),
              "  pointer dereference out of range\n"
              "  pointer dereference out of range\n"
              "  pointer dereference out of range\n");
    const long long bytes = static_cast<long long>(64 + sizeof(T) - later);
    EXPECT_EQ(stateOf(stale).index, bytes / static_cast<long long>(sizeof(T)));  // truncated
    stale.reSize(8);  // re-established at that index of the live array
    EXPECT_EQ(&stale[0], &owner[static_cast<int>(bytes / static_cast<long long>(sizeof(T)))]);
}

// Reads CHECKEDPTR_QUARANTINE afresh, as set now; for a child process.
void quarantineSetTo(const char* value) {
    testing_support::setEnvironment("CHECKEDPTR_QUARANTINE", value);
    checkedptr::detail::quarantine_setting.store(checkedptr::detail::quarantine_unread);
}

// What has been given back of the storages followed, as "g" or "h" (held) each.
std::string followedState() {
    std::string state(static_cast<std::size_t>(followedCount), 'h');
    for (int i = 0; i < givenBackCount; ++i) state[static_cast<std::size_t>(givenBack[i])] = 'g';
    return state;
}

TEST(Quarantine, StorageGoesBackOldestFirstOnceTheLimitIsPassed) {
    const auto r = inChild([] {
        // Room for four storages of 200 bytes with their records.
        const std::size_t each = 200 + sizeof(checkedptr::detail::quarantined);
        quarantineSetTo(std::to_string(4 * each + each / 2).c_str());
        for (int i = 0; i < 6; ++i) {
            ptr<char> p(200);
            followed[followedCount++] = &p[0];
            p.reSize(0);
            std::cout << followedState() << "\n";
        }
        std::cout << givenBackCount << givenBack[0] << givenBack[1] << "\n";
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "h\nhh\nhhh\nhhhh\nghhhh\ngghhhh\n201\n");
}

TEST(Quarantine, ZeroGivesStorageBackDuringTheRelease) {
    for (const char* value : {"0", ""}) {
        SCOPED_TRACE(value);
        const auto r = inChild([value] {
            quarantineSetTo(value);
            ptr<int> a(8, 1);
            followed[followedCount++] = &a[0];
            a.reSize(64);
            std::cout << followedState() << "\n";
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, std::string(*value == '0' ? "g" : "h") + "\n");
    }
}

TEST(Quarantine, IsEmptiedAtExit) {
    for (const bool quick : {false, true}) {
        const auto r = inChild([quick] {
            quarantineSetTo(nullptr);
            ptr<std::string> a(3);
            watched = reinterpret_cast<const unsigned char*>(&a[0]) -
                      checkedptr::detail::storage<std::string>::head;
            a.reSize(0);
            std::cout << "held" << std::endl;
            if (quick) std::quick_exit(0);  // no static destructors: nothing given back
            std::exit(0);
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, quick ? "held\n" : "held\nwatched storage given back\n");
    }
}

TEST(Allocation, MisalignedStalePositionsAreOutOfRange) {
    if (checkedptr::fail_fast) GTEST_SKIP() << "goes on after a violation, which ends a fail-fast build";
    checkMisalignedStalePosition<Three>(48);  // 19 bytes in
    checkMisalignedStalePosition<Wide>(48);   // 48 bytes in
}

// Elements that count themselves.
struct Counted {
    static inline int live = 0;
    int v = 0;
    Counted() { ++live; }
    explicit Counted(int value) : v(value) { ++live; }
    Counted(const Counted& o) : v(o.v) { ++live; }
    Counted& operator=(const Counted&) = default;
    ~Counted() { --live; }
};
struct alignas(2 * __STDCPP_DEFAULT_NEW_ALIGNMENT__) OverAligned {
    int v = 0;
};
struct Node {
    int key;
    sptr<Node> next;
};

// Makes a block with make(), and checks how many allocations it took, what the
// counter charges, where the element lies, and that every allocation goes back
// with the block.
template <class T, class Make>
void checkAllocations(const char* what, Make make, long allocations) {
    SCOPED_TRACE(what);
    const long made = nothrowAllocations;
    const long gone = deallocations;
    const int bytes = RCobj<T>::allocBytes;
    {
        const ptr<T> p = make();
        EXPECT_EQ(nothrowAllocations - made, allocations);
        EXPECT_EQ(RCobj<T>::allocBytes - bytes, testing_support::blockBytes<T>(1));
        const testing_support::State st = stateOf(p);
        EXPECT_EQ(st.max, 1);
        if (allocations == 1) {  // the element right after the block object
            EXPECT_GE(st.rptr, st.top + sizeof(RCobj<T>));
            EXPECT_LT(st.rptr, st.top + sizeof(RCobj<T>) + alignof(T));
        }
        EXPECT_EQ(deallocations, gone);
    }
    EXPECT_EQ(deallocations - gone, allocations);
    EXPECT_EQ(RCobj<T>::allocBytes, bytes);
}

TEST(Allocation, ABlockOfOneIsOneAllocation) {
    checkAllocations<int>(
        "make_ptr<int>", [] { return checkedptr::make_ptr<int>(5); }, 1);
    checkAllocations<Node>(
        "make_sptr<Node>", [] { return checkedptr::make_sptr<Node>(7); }, 1);
    checkAllocations<std::string>(
        "make_ptr<std::string>", [] { return checkedptr::make_ptr<std::string>("some text, long enough"); },
        1);
    checkAllocations<int>(
        "ptr<int>(1)", [] { return ptr<int>(1); }, 1);
    checkAllocations<Counted>(
        "sptr<Counted>(1)", [] { return sptr<Counted>(1); }, 1);
    checkAllocations<char>(
        "ptr<char>(1)", [] { return ptr<char>(1); }, 1);
    // Over-aligned elements have storage of their own, as have blocks of more.
    checkAllocations<OverAligned>(
        "make_ptr<OverAligned>", [] { return checkedptr::make_ptr<OverAligned>(); }, 2);
    checkAllocations<OverAligned>(
        "ptr<OverAligned>(1)", [] { return ptr<OverAligned>(1); }, 2);
    const long made = nothrowAllocations;
    { const ptr<int> two(2); }
    EXPECT_EQ(nothrowAllocations - made, 2);
}

// A block of one whose element goes while pointers still refer to it (dispose,
// resize) keeps the element's bytes until the block object goes: a stale
// position never lands in storage handed out again, and no quarantine record is
// taken.
TEST(Quarantine, ABlockOfOneKeepsItsBytesUntilTheBlockGoes) {
    const auto r = inChild([] {
        quarantineSetTo(nullptr);
        {  // the accessors' dummy elements, made at their first use, are Counted too
            sptr<Counted> warm(1);
            (void)warm[0];
            (void)warm->v;
            (void)std::as_const(warm)[0];
            (void)stateOf(warm);
        }
        const std::size_t held = checkedptr::detail::quarantine::held();
        const int live = Counted::live;
        sptr<Counted> p = checkedptr::make_sptr<Counted>(3);
        followedBytes[followedCount] = sizeof(RCobj<Counted>) + sizeof(Counted);
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the block object's address, as the report gives it
        followed[followedCount++] = reinterpret_cast<const void*>(stateOf(p).top);
        {
            const sptr<Counted> other = p;
            checkedptr::dispose(p);
            std::cout << "disposed " << (Counted::live == live) << " " << followedState() << " "
                      << (checkedptr::detail::quarantine::held() == held) << "\n";
            p = other;
        }
        std::cout << "pointer left " << followedState() << "\n";
        p = nullptr;
        std::cout << "block gone " << followedState() << " " << !poisonedWhenGivenBack << "\n";

        // Moved by a resize, the element's bytes stay with the block; its new
        // storage is its own, and goes as storage always did.
        sptr<Counted> q(1);
        q->v = 9;
        // NOLINTNEXTLINE(performance-no-int-to-ptr): the block object's address, as the report gives it
        followed[followedCount++] = reinterpret_cast<const void*>(stateOf(q).top);
        q.reSize(3);
        followed[followedCount++] = &q[0];
        std::cout << "grown " << q[0].v << " " << Counted::live - live << " " << followedState() << "\n";
        q.reSize(1);
        std::cout << "shrunk " << q[0].v << " "
                  << (stateOf(q).rptr != stateOf(q).top + sizeof(RCobj<Counted>)) << " " << followedState()
                  << "\n";
        q = nullptr;
        std::cout << "gone " << (Counted::live == live) << " " << followedState() << "\n";
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "disposed 1 h 1\n"
              "pointer left h\n"
              "block gone g 1\n"
              "grown 9 3 ghh\n"
              "shrunk 9 1 ghh\n"
              "gone 1 ggh\n");
}

// Storage of its own is never placed where a block object's slot for a single
// element would be, even when the allocator offers that address: the address
// alone says which elements share the block object's allocation.
TEST(Allocation, StorageOfItsOwnIsNeverInTheSlot) {
    struct alignas(16) Sixteen {
        int v;
    };
    static_assert(alignof(Sixteen) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__,
                  "a block of one Sixteen is one allocation");
    const auto r = inChild([] {
        constexpr std::size_t slot = (sizeof(RCobj<Sixteen>) + 15) / 16 * 16;
        const std::size_t objects[] = {0, 0};
        const std::size_t arrays[] = {slot, 512, slot, 768};
        objectScript = objects;
        script = arrays;
        followed[followedCount++] = arena + slot;
        ptr<Sixteen> p(2);  // its object at arena, offered its slot for the array
        std::cout << (stateOf(p).top == reinterpret_cast<std::uintptr_t>(arena))
                  << (stateOf(p).rptr == reinterpret_cast<std::uintptr_t>(arena + 512)) << followedState()
                  << "\n";
        p[1].v = 4;
        followed[followedCount++] = arena + slot;
        p.reSize(1);  // offered the slot again
        std::cout << (stateOf(p).rptr == reinterpret_cast<std::uintptr_t>(arena + 768)) << followedState()
                  << "\n";
        objectScript = nullptr;
        script = nullptr;
        followed[followedCount++] = arena + 768;
        p = nullptr;
        std::cout << followedState() << "\n";
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "11g\n1gg\nggg\n");
}

}  // namespace
