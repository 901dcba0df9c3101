// C at the boundary: data, c_str and extent check once and hand out raw
// pointers, or report the access that would miss.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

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

// A block of 6 ints, 0 to 5; each row asks for n elements from a position.
TEST(Interop, DataChecksAllTheElementsAskedFor) {
    struct Case {
        long long n;          // elements asked for
        const char* printed;  // the diagnostic
        long long index;      // the element index reported
        int at;               // position in the block
        bool granted;         // a pointer to the position, or nullptr
    };
    const Case cases[] = {
        {6, "", 0, 0, true},       {4, "", 0, 2, true},         {1, "", 0, 5, true},
        {7, "range", 6, 0, false}, {5, "range", 6, 2, false},   {1LL << 33, "range", 6, 4, false},
        {1, "range", 6, 6, false}, {2, "range", -1, -1, false}, {-1, "range", 2, 3, false},
        {0, "", 0, 0, true},       {0, "", 0, 6, true},         {0, "", 0, 7, false},
    };
    ptr<int> block(6);
    for (int i = 0; i < 6; ++i) block[i] = i;
    const checkedptr::violation_handler old = checkedptr::set_violation_handler(record);
    for (const Case& c : cases) {
        SCOPED_TRACE("at " + std::to_string(c.at) + ", n " + std::to_string(c.n));
        const ptr<int> p = block + c.at;
        const std::uint64_t before = checkedptr::violation_count();
        int* const raw = checkedptr::data(p, c.n);
        EXPECT_EQ(raw != nullptr, c.granted);
        if (raw && c.at < 6) {
            EXPECT_EQ(*raw, c.at);
        }
        if (raw && c.at == 6) {
            EXPECT_EQ(raw - 6, checkedptr::data(block, 6));
        }
        const bool reported = checkedptr::violation_count() != before;
        EXPECT_EQ(reported, *c.printed != 0);
        if (reported) {
            EXPECT_EQ(lastSeen.kind, checkedptr::violation_kind::out_of_range);
            EXPECT_EQ(lastSeen.index, c.index);
            EXPECT_EQ(lastSeen.count, 6);
        }
    }
    checkedptr::set_violation_handler(old);
}

TEST(Interop, DataWithoutStorage) {
    ptr<int> none = nullptr;
    ptr<int> emptied(3);
    emptied.reSize(0);
    CoutCapture cap;
    EXPECT_EQ(checkedptr::data(none, 1), nullptr);
    EXPECT_EQ(checkedptr::data(emptied, 1), nullptr);
    EXPECT_EQ(checkedptr::data(none, 0), nullptr);
    EXPECT_EQ(checkedptr::data(emptied, 0), nullptr);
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
    EXPECT_EQ(lastSeen.kind, checkedptr::violation_kind::out_of_range);
    EXPECT_EQ(lastSeen.index, 3);  // the first index past the block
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
