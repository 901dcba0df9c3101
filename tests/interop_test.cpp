// C at the boundary: data, c_str and extent check once and hand out raw
// pointers, or report the access that would miss.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "checkedptr/ptr.h"
#include "support.h"

using testing_support::CoutCapture;

namespace {

const std::string nullLine = "  dereferencing null pointer\n";
const std::string emptyLine = "  dereferencing unallocated memory\n";
const std::string rangeLine = "  pointer dereference out of range\n";

static_assert(std::is_same_v<decltype(checkedptr::data(std::declval<ptr<int>&>(), 1)), int*>);
static_assert(std::is_same_v<decltype(checkedptr::data(std::declval<ptr<const int>&>(), 1)), const int*>);
static_assert(std::is_same_v<decltype(checkedptr::data(std::declval<sptr<const char>&>(), 1u)), const char*>);
static_assert(std::is_same_v<decltype(checkedptr::c_str(std::declval<ptr<char>&>())), const char*>);
static_assert(std::is_same_v<decltype(checkedptr::extent(std::declval<ptr<int>&>())), std::size_t>);

checkedptr::violation lastSeen{};
void record(const checkedptr::violation& v) { lastSeen = v; }

// Whether raw lies outside the block and its n elements read as zeros: the
// stand-in a failed data() yields.
bool isStandIn(const int* raw, const ptr<int>& block, long long n) {
    if (!raw) return false;
    const auto at = reinterpret_cast<std::uintptr_t>(raw);
    const auto first = reinterpret_cast<std::uintptr_t>(checkedptr::data(block, 0));
    const std::uintptr_t bytes = checkedptr::extent(block) * sizeof(int);
    if (at + static_cast<std::uintptr_t>(n) * sizeof(int) > first && at < first + bytes) return false;
    for (long long i = 0; i < n; ++i)
        if (raw[i] != 0) return false;
    return true;
}

// A block of 6 ints, 0 to 5; each row asks for n elements from a position.
TEST(Interop, DataChecksAllTheElementsAskedFor) {
    using checkedptr::violation_kind;
    struct Case {
        long long n;          // elements asked for
        const char* printed;  // the diagnostic
        long long index;      // the element index reported
        int at;               // position in the block
        bool granted;         // a pointer to the position, or the stand-in
        violation_kind kind = violation_kind::out_of_range;
    };
    const Case cases[] = {
        {6, "", 0, 0, true},
        {4, "", 0, 2, true},
        {1, "", 0, 5, true},
        {7, "range", 6, 0, false},
        {5, "range", 6, 2, false},
        {1LL << 20, "range", 6, 4, false},
        {1, "range", 6, 6, false},
        {2, "range", -1, -1, false},
        {-1, "negative", 3, 3, false, violation_kind::negative_count},  // at the position, not at 2
        {0, "", 0, 0, true},
        {0, "", 0, 6, true},
        {0, "", 0, 7, false},
    };
    ptr<int> block(6);
    for (int i = 0; i < 6; ++i) block[i] = i;
    const checkedptr::violation_handler old = checkedptr::set_violation_handler(record);
    for (const Case& c : cases) {
        SCOPED_TRACE("at " + std::to_string(c.at) + ", n " + std::to_string(c.n));
        const ptr<int> p = block + c.at;
        const std::uint64_t before = checkedptr::violation_count();
        int* const raw = checkedptr::data(p, c.n);
        const bool reported = checkedptr::violation_count() != before;
        EXPECT_EQ(reported, *c.printed != 0);
        if (c.granted) {
            EXPECT_EQ(raw, checkedptr::data(block, 6) + c.at);
        } else if (c.n == 0) {
            // No elements asked for, no violation, and still a valid pointer.
            EXPECT_TRUE(isStandIn(raw, block, 1));
        } else {
            EXPECT_TRUE(isStandIn(raw, block, c.n < 1 ? 1 : c.n));
            // Written as a C call would, and read back as zeros the next time.
            raw[0] = 99;
            EXPECT_EQ(checkedptr::data(p, c.n)[0], 0);
        }
        if (reported) {
            EXPECT_EQ(lastSeen.kind, c.kind);
            EXPECT_EQ(lastSeen.index, c.index);
            EXPECT_EQ(lastSeen.count, 6);
        }
    }
    checkedptr::set_violation_handler(old);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(block[i], i);  // the block untouched throughout
}

// The stand-in grows to what is asked; an outgrown one stays valid until the
// program ends, so that a raw pointer kept from it is no dangling one.
TEST(Interop, TheStandInGrowsAndKeepsWhatItOutgrew) {
    const ptr<int> none = nullptr;
    const checkedptr::violation_handler old = checkedptr::set_violation_handler(record);
    int* const small = checkedptr::data(none, 4);
    std::memset(small, 0x55, 4 * sizeof(int));
    int* const large = checkedptr::data(none, 100000);
    checkedptr::set_violation_handler(old);
    ASSERT_NE(large, nullptr);
    for (int i = 0; i < 100000; ++i) ASSERT_EQ(large[i], 0) << i;
    std::memset(large, 0x55, 100000 * sizeof(int));
    EXPECT_EQ(small[3], 0x55555555);  // still there to read
}

// Both blocks of a memcpy too short: its source and destination are stand-ins
// that do not overlap, as memcpy requires, however often it runs.
TEST(Interop, TheTwoStandInsOfOneCopyDoNotOverlap) {
    const ptr<int> to(2);
    const ptr<int> from(2);
    const checkedptr::violation_handler old = checkedptr::set_violation_handler(record);
    for (const int n : {3, 3, 50, 3}) {
        int* const d = checkedptr::data(to, n);
        const int* const s = checkedptr::data(from, n);
        const auto di = reinterpret_cast<std::uintptr_t>(d);
        const auto si = reinterpret_cast<std::uintptr_t>(s);
        const auto bytes = static_cast<std::uintptr_t>(n) * sizeof(int);
        EXPECT_TRUE(di + bytes <= si || si + bytes <= di) << n;
        std::memcpy(d, s, static_cast<std::size_t>(n) * sizeof(int));
    }
    checkedptr::set_violation_handler(old);
}

// Beyond what any block holds, a stand-in cannot be had either: fatal.
TEST(Interop, ACountNoStandInCanHoldIsFatal) {
    for (const long long n : {1LL << 31, 1LL << 33, LLONG_MAX}) {
        SCOPED_TRACE(n);
        const testing_support::ChildResult r = testing_support::inChild([n] {
            unsetenv("CHECKEDPTR_ON_VIOLATION");
            unsetenv("CHECKEDPTR_MAX_VIOLATIONS");
            unsetenv("CHECKEDPTR_DETAIL");
            const ptr<int> p(6);
            (void)checkedptr::data(p, n);
            std::cout << "carried on\n";
        });
        EXPECT_EQ(r.out, rangeLine + "memory allocation failure in checkedptr::data()\n");
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
    }
}

#if defined(__SIZEOF_INT128__)
__extension__ using int128 = __int128;
__extension__ using uint128 = unsigned __int128;

// 128-bit counts at their exact value, in every dialect: one beyond 2^64 is no
// small count with its high bits dropped.
TEST(Interop, DataTakes128BitCountsWhole) {
    constexpr int128 twoTo64 = int128{1} << 64;
    struct Case {
        int128 n;
        const char* what;
        bool isUnsigned;
        bool fatal;  // beyond any block, and so beyond any stand-in
    };
    const Case cases[] = {
        {6, "6", false, false},
        {6, "unsigned 6", true, false},
        {0, "0", false, false},
        {twoTo64 + 1, "2^64 + 1", false, true},          // narrowed: 1
        {twoTo64 + 3, "unsigned 2^64 + 3", true, true},  // narrowed: 3
        {twoTo64, "unsigned 2^64", true, true},          // narrowed: 0
        {-twoTo64 + 2, "-2^64 + 2", false, false},       // narrowed: 2
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const testing_support::ChildResult r = testing_support::inChild([&c] {
            unsetenv("CHECKEDPTR_ON_VIOLATION");
            unsetenv("CHECKEDPTR_MAX_VIOLATIONS");
            unsetenv("CHECKEDPTR_DETAIL");
            ptr<int> block(6);
            int* const raw = c.isUnsigned ? checkedptr::data(block, static_cast<uint128>(c.n))
                                          : checkedptr::data(block, c.n);
            std::cout << (raw == &block[0]           ? "granted\n"
                          : isStandIn(raw, block, 1) ? "stand-in\n"
                                                     : "neither\n");
        });
        EXPECT_TRUE(r.exited);
        if (c.fatal) {
            EXPECT_EQ(r.out, rangeLine + "memory allocation failure in checkedptr::data()\n");
            EXPECT_EQ(r.status, 1);
        } else if (c.n < 0) {
            EXPECT_EQ(r.out, "  negative element count\nstand-in\n");
        } else {
            EXPECT_EQ(r.out, "granted\n");
        }
    }
}
#endif

// data(p, n) and data(p, n) + n of one failing pointer bound one stand-in, so
// that [first, last) is n elements of one region, however often it is asked;
// two pointers' requests, as memcpy's, still get two.
TEST(Interop, ARepeatedRequestBoundsOneRegion) {
    const ptr<int> none = nullptr;
    const ptr<int> shortBlock(3);
    const ptr<int> past = shortBlock + 3;
    const checkedptr::violation_handler old = checkedptr::set_violation_handler(record);
    for (const ptr<int>* p : {&none, &shortBlock, &past}) {
        for (const int n : {8, 8, 100, 8}) {
            SCOPED_TRACE(n);
            int* const first = checkedptr::data(*p, n);
            int* const last = checkedptr::data(*p, n) + n;
            ASSERT_EQ(last - first, n);
            const std::vector<int> copied(first, last);
            EXPECT_EQ(copied, std::vector<int>(static_cast<std::size_t>(n), 0));
        }
    }
    const ptr<int> other = nullptr;
    int* const a = checkedptr::data(none, 8);
    int* const b = checkedptr::data(other, 8);
    EXPECT_TRUE(a + 8 <= b || b + 8 <= a);
    checkedptr::set_violation_handler(old);
}

// A count of 0 from a pointer without a block: a valid pointer to nothing, so
// that the C calls that take one do nothing.
TEST(Interop, ACountOfZeroFeedsCCallsWithoutABlock) {
    const ptr<char> none = nullptr;
    const ptr<char> emptied = [] {
        ptr<char> p(4);
        p.reSize(0);
        return p;
    }();
    char source[] = "abc";
    for (const ptr<char>* p : {&none, &emptied}) {
        char* const d = checkedptr::data(*p, 0);
        ASSERT_NE(d, nullptr);
        std::memcpy(d, source, 0);
        char text[] = "one two";
        ASSERT_NE(std::strtok(text, " "), nullptr);
        EXPECT_EQ(std::strtok(checkedptr::data(*p, 0), " "), nullptr);  // not "two"
    }
}

TEST(Interop, DataWithoutStorage) {
    ptr<int> none = nullptr;
    ptr<int> emptied(3);
    emptied.reSize(0);
    CoutCapture cap;
    EXPECT_TRUE(isStandIn(checkedptr::data(none, 1), none, 1));
    EXPECT_TRUE(isStandIn(checkedptr::data(emptied, 3), emptied, 3));
    // A count of 0 is a valid pointer to nothing, never nullptr (a null one
    // is undefined for memcpy and resumes strtok), and no violation.
    EXPECT_TRUE(isStandIn(checkedptr::data(none, 0), none, 1));
    EXPECT_TRUE(isStandIn(checkedptr::data(emptied, 0), emptied, 1));
    EXPECT_EQ(cap.take(), nullLine + emptyLine);
}

TEST(Interop, DataHandsTheLiveStorageToMemcpy) {
    const char text[] = "checked";
    ptr<char> p(8);
    std::memcpy(checkedptr::data(p, sizeof text), text, sizeof text);
    EXPECT_STREQ(checkedptr::c_str(p), "checked");
    const ptr<const char> view = p + 2;
    char out[6];
    std::memcpy(out, checkedptr::data(view, std::size_t{6}), 6);
    EXPECT_STREQ(out, "ecked");
    EXPECT_EQ(checkedptr::data(view, 6), &p[2]);
}

// c_str wants a '\0' between the position and the end of the block.
TEST(Interop, CStrFindsTheTerminatorInTheBlock) {
    struct Case {
        const char* name;
        int at;
        const char* expected;
        std::string printed;
        long long index;
    };
    ptr<char> block("ab\0cd", 6);  // a, b, '\0', c, d, '\0'
    ptr<char> unterminated(std::string("xyz"));
    const Case cases[] = {
        {"at the start", 0, "ab", "", 0},
        {"on the terminator", 2, "", "", 0},
        {"after it", 3, "cd", "", 0},
        {"on the last one", 5, "", "", 0},
        {"past the block", 6, "", rangeLine, 6},
        {"before the block", -1, "", rangeLine, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CoutCapture cap;
        EXPECT_STREQ(checkedptr::c_str(block + c.at), c.expected);
        EXPECT_EQ(cap.take(), c.printed);
    }
    const checkedptr::violation_handler old = checkedptr::set_violation_handler(record);
    EXPECT_STREQ(checkedptr::c_str(unterminated + 1), "");
    checkedptr::set_violation_handler(old);
    EXPECT_EQ(lastSeen.kind, checkedptr::violation_kind::unterminated_string);
    EXPECT_EQ(lastSeen.index, 3);  // the first index past the block
    {
        CoutCapture cap;
        EXPECT_STREQ(checkedptr::c_str(unterminated), "");
        EXPECT_EQ(cap.take(), "  string without terminator in its block\n");
    }
    CoutCapture cap;
    EXPECT_STREQ(checkedptr::c_str(ptr<char>(nullptr)), "");
    EXPECT_EQ(cap.take(), nullLine);
}

TEST(Interop, CStrFeedsPrintf) {
    const ptr<const char> name("ring buffer");
    char line[32];
    std::snprintf(line, sizeof line, "[%s] %zu", checkedptr::c_str(name + 5),
                  std::strlen(checkedptr::c_str(name)));
    EXPECT_STREQ(line, "[buffer] 11");
}

TEST(Interop, ExtentCountsToTheEndOfTheLiveBlock) {
    ptr<int> p(5);
    struct Case {
        int at;
        std::size_t extent;
    };
    for (const Case c : {Case{0, 5}, Case{3, 2}, Case{4, 1}, Case{5, 0}, Case{-1, 0}, Case{100, 0}}) {
        SCOPED_TRACE(c.at);
        EXPECT_EQ(checkedptr::extent(p + c.at), c.extent);
    }
    CoutCapture cap;
    EXPECT_EQ(checkedptr::extent(ptr<int>(nullptr)), 0U);
    ptr<int> stale = p + 2;
    p.reSize(9);  // stale now points into storage that went
    EXPECT_EQ(checkedptr::extent(p + 2), 7U);
    checkedptr::dispose(p);
    EXPECT_EQ(checkedptr::extent(p), 0U);
    EXPECT_EQ(checkedptr::extent(stale), 0U);
    EXPECT_EQ(cap.take(), "");  // extent never reports
}

}  // namespace
