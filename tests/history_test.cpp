// Where a block was made and where its storage went, as a handler reads them
// (checkedptr::history), and the table that keeps them. Run with
// CHECKEDPTR_DETAIL=1 and CHECKEDPTR_ORIGINS=1 (tests/CMakeLists.txt); the
// lines the default handler prints are history.sh's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "checkedptr/ptr.h"
#include "support.h"

namespace {

using checkedptr::block_history;
using checkedptr::released_by;
using checkedptr::violation;
using checkedptr::violation_kind;

struct Seen {
    violation_kind kind;
    block_history history;
};
std::vector<Seen> seen;

void record(const violation& v) { seen.push_back({v.kind, checkedptr::history(v)}); }

class Recording : testing_support::HandlerScope {
public:
    Recording() : HandlerScope(record) { seen.clear(); }
};

// Each stays a frame of its own, so that blocks made or released in different
// ones have different stacks.
__attribute__((noinline)) ptr<int> makeHere(int n) { return ptr<int>(n); }
__attribute__((noinline)) ptr<int> makeThere(int n) { return ptr<int>(n); }
__attribute__((noinline)) void disposeHere(ptr<int>& p) { checkedptr::dispose(p); }
__attribute__((noinline)) void growHere(ptr<int>& p) { p.reSize(64); }
__attribute__((noinline)) void growThere(ptr<int>& p) { p.reSize(128); }

TEST(History, RecordedForEachMistake) {
    struct Case {
        const char* what;
        std::function<void()> mistake;
        violation_kind kind;
        released_by released;
    };
    const Case cases[] = {
        {"a read through a copy kept across dispose",
         [] {
             ptr<int> p = makeHere(4);
             const ptr<int> q = p;
             disposeHere(p);
             static_cast<void>(q[1]);
         },
         violation_kind::unallocated, released_by::dispose},
        {"a write through a position kept across a growing reSize",
         [] {
             ptr<int> p = makeHere(4);
             ptr<int> q = p + 2;
             growHere(p);
             q[0] = 5;
         },
         violation_kind::out_of_range, released_by::resize},
        {"a read through a pointer whose block was resized to nothing",
         [] {
             ptr<int> p = makeHere(4);
             const ptr<int> q = p;
             p.reSize(0);
             static_cast<void>(q[0]);
         },
         violation_kind::unallocated, released_by::resize},
        {"a double dispose",
         [] {
             ptr<int> p = makeHere(4);
             ptr<int> q = p;
             disposeHere(p);
             checkedptr::dispose(q);
         },
         violation_kind::double_dispose, released_by::dispose},
        {"a dispose through an interior position",
         [] {
             const ptr<int> p = makeHere(4);
             checkedptr::dispose(p + 1);
         },
         violation_kind::misplaced_dispose, released_by::nothing},
        {"an index past the end of a block never resized",
         [] {
             const ptr<int> p = makeHere(4);
             static_cast<void>(p[4]);
         },
         violation_kind::out_of_range, released_by::nothing},
        {"a dispose of a block through its only pointer, twice",
         [] {
             ptr<int> p = makeHere(4);
             disposeHere(p);
             checkedptr::dispose(p);
         },
         violation_kind::double_dispose, released_by::dispose},
    };
    for (const Case& c : cases) {
        const Recording recording;
        c.mistake();
        ASSERT_EQ(seen.size(), 1U) << c.what;
        EXPECT_EQ(seen[0].kind, c.kind) << c.what;
        const block_history& h = seen[0].history;
        EXPECT_EQ(h.released, c.released) << c.what;
        EXPECT_EQ(h.released_at.empty(), c.released == released_by::nothing) << c.what;
        EXPECT_FALSE(h.made_at.empty()) << c.what;
        EXPECT_NE(h.released_at, h.made_at) << c.what;
    }
}

// The same call site gives the same stack, another gives another: the stacks
// are the calls', not the library's alone.
TEST(History, StacksTellCallSitesApart) {
    const Recording recording;
    volatile int twice = 2;  // a loop the compiler cannot unroll into two call sites
    for (int i = 0; i < twice; ++i) static_cast<void>(makeHere(1)[1]);
    static_cast<void>(makeThere(1)[1]);
    ASSERT_EQ(seen.size(), 3U);
    EXPECT_EQ(seen[0].history.made_at, seen[1].history.made_at);
    EXPECT_NE(seen[0].history.made_at, seen[2].history.made_at);
}

// A position kept across two moves names the move that released its own storage.
TEST(History, EachStaleStorageNamesItsOwnRelease) {
    const Recording recording;
    ptr<int> p = makeHere(4);
    const ptr<int> first = p;
    growHere(p);
    const ptr<int> second = p;
    growThere(p);
    static_cast<void>(first[0]);
    static_cast<void>(second[0]);
    static_cast<void>(p[128]);
    ASSERT_EQ(seen.size(), 3U);
    EXPECT_EQ(seen[0].history.released, released_by::resize);
    EXPECT_EQ(seen[1].history.released, released_by::resize);
    EXPECT_NE(seen[0].history.released_at, seen[1].history.released_at);
    // Past the end of the live storage: no release holds that position.
    EXPECT_EQ(seen[2].history.released, released_by::nothing);
    EXPECT_EQ(seen[0].history.made_at, seen[2].history.made_at);
}

// Storage that the allocator hands the same block again (the quarantine is off
// in this test, tests/CMakeLists.txt) is live, not released: a position in it
// names no release.
TEST(History, LiveStorageIsNeverReleased) {
    const Recording recording;
    ptr<int> p = makeHere(4);
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(checkedptr::data(p, 4));
    growHere(p);
    p.reSize(4);
    if (reinterpret_cast<std::uintptr_t>(checkedptr::data(p, 4)) != first)
        GTEST_SKIP() << "the allocator did not hand the first storage out again";
    checkedptr::dispose(p + 1);
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].kind, violation_kind::misplaced_dispose);
    EXPECT_EQ(seen[0].history.released, released_by::nothing);
    EXPECT_FALSE(seen[0].history.made_at.empty());
}

TEST(History, NothingWithoutABlock) {
    const Recording recording;
    static_cast<void>(ptr<int>(0)[0]);
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(seen[0].history.released, released_by::nothing);
    EXPECT_TRUE(seen[0].history.made_at.empty());
    EXPECT_TRUE(seen[0].history.released_at.empty());
}

// Blocks gone leave the table; the live ones are the leak report's.
TEST(History, TableHoldsTheLiveBlocksOnly) {
    struct node {
        int value = 0;
        sptr<node> next;
    };
    const std::size_t before = checkedptr::detail::block_histories.count;
    {
        std::vector<ptr<int>> blocks;
        for (int i = 0; i < 1000; ++i) {
            blocks.push_back(makeHere(i % 7 + 1));
            if (i % 3 == 0) blocks.back().reSize(9);
        }
        EXPECT_EQ(checkedptr::detail::block_histories.count, before + 1000);
    }
    EXPECT_EQ(checkedptr::detail::block_histories.count, before);
    EXPECT_EQ(checkedptr::detail::leak_text(checkedptr::detail::find_leaks()), "");
    {
        sptr<node> a = checkedptr::make_sptr<node>();
        a->next = checkedptr::make_sptr<node>();
        a->next->next = a;  // a cycle: no pointer outside it keeps it, none lets it go
        const std::string text = checkedptr::detail::leak_text(checkedptr::detail::find_leaks());
        EXPECT_NE(text.find("checkedptr: 2 blocks still alive at exit, "), std::string::npos) << text;
        EXPECT_NE(text.find(" block of "), std::string::npos) << text;
        a->next->next = nullptr;
    }
    EXPECT_EQ(checkedptr::detail::leak_text(checkedptr::detail::find_leaks()), "");
}

// The table against a set: adds and removes in a random order, many of them
// colliding, find what the set holds and nothing else.
TEST(History, TableAgainstASet) {
    struct table : checkedptr::detail::block_table {
        table() = default;
        ~table() { std::free(slots); }
        table(const table&) = delete;
        table& operator=(const table&) = delete;
    } t;
    std::set<std::uintptr_t> model;
    std::mt19937 random(29);
    for (int step = 0; step < 200000; ++step) {
        const std::uintptr_t key = (1 + random() % 3000) * 16;
        // NOLINTNEXTLINE(performance-no-int-to-ptr): a key, never dereferenced
        const void* const block = reinterpret_cast<const void*>(key);
        if (random() % 2) {
            ASSERT_NE(t.add(block), nullptr);
            model.insert(key);
        } else {
            t.remove(block);
            model.erase(key);
        }
        if (step % 997 == 0) {
            ASSERT_EQ(t.count, model.size());
            for (std::uintptr_t k = 16; k <= std::uintptr_t{3000} * 16; k += 16)
                // NOLINTNEXTLINE(performance-no-int-to-ptr): a key, never dereferenced
                ASSERT_EQ(t.find(reinterpret_cast<const void*>(k)) != nullptr, model.count(k) == 1) << k;
        }
    }
}

}  // namespace
