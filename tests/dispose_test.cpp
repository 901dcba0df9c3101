// checkedptr::dispose, the library's delete: the block's storage goes at once,
// every pointer into it then reports unallocated memory, and a second dispose
// is a violation of its own.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "checkedptr/ptr.h"
#include "support.h"

using testing_support::blockBytes;
using testing_support::CoutCapture;
using testing_support::inChild;
using testing_support::State;
using testing_support::stateOf;
using testing_support::TraceOn;

namespace {

const std::string emptyLine = "  dereferencing unallocated memory\n";
const std::string disposeLine = "  disposing of unallocated memory\n";

checkedptr::violation lastSeen{};
void record(const checkedptr::violation& v) { lastSeen = v; }

// Counts its lives, so that the destruction of the elements shows.
struct counted {
    static inline int alive = 0;
    int value = 0;
    counted() { ++alive; }
    counted(const counted& o) : value(o.value) { ++alive; }
    counted& operator=(const counted&) = default;
    ~counted() { --alive; }
};

// Dispose through one pointer of the block, then read through each sharer:
// a ptr<T> elsewhere in the block, a read-only view, an sptr<T>, the pointer
// itself; by reference and by value.
TEST(Dispose, EverySharerThenReportsUnallocatedMemory) {
    struct Case {
        const char* name;
        std::function<void(ptr<counted>&, const ptr<const counted>&)> dispose;
    };
    const Case cases[] = {
        {"through the owner", [](ptr<counted>& p, const ptr<const counted>&) { checkedptr::dispose(p); }},
        {"through a view",
         [](ptr<counted>& p, const ptr<const counted>&) { checkedptr::dispose(ptr<const counted>(p)); }},
        {"through a copy that goes",
         [](ptr<counted>& p, const ptr<const counted>&) {
             ptr<counted> q = p + 2;
             q -= 2;
             checkedptr::dispose(q);
         }},
        {"through an sptr",
         [](ptr<counted>& p, const ptr<const counted>&) {
             sptr<counted> s(p);
             checkedptr::dispose(s);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int aliveBefore = counted::alive;
        const int base = RCobj<counted>::allocBytes;
        ptr<counted> p(4);
        const ptr<counted> inside = p + 3;
        const ptr<const counted> view = p + 1;
        const sptr<counted> selecting(p);
        EXPECT_EQ(counted::alive - aliveBefore, 4);
        c.dispose(p, view);
        EXPECT_EQ(counted::alive - aliveBefore, 0);  // destroyed at once, not when the last pointer goes
        EXPECT_EQ(RCobj<counted>::allocBytes - base, blockBytes<counted>(0));
        EXPECT_EQ(stateOf(p).max, 0);
        EXPECT_EQ(stateOf(p).refCnt, 4);
        CoutCapture cap;
        p[0].value = 1;
        EXPECT_EQ(inside[0].value, 0);
        EXPECT_EQ(view[0].value, 0);
        EXPECT_EQ((*selecting).value, 0);
        const ptr<counted>& byValue = inside;
        EXPECT_EQ(byValue[-3].value, 0);
        std::string fiveTimes;
        for (int k = 0; k < 5; ++k) fiveTimes += emptyLine;
        EXPECT_EQ(cap.take(), fiveTimes);
    }
}

// Its position stays where the storage was, so that it compares as before
// (see below), and the block may be given storage again through it.
TEST(Dispose, TheDisposingPointerStaysAttachedAndMayResizeAgain) {
    ptr<int> p(5);
    const std::uintmax_t position = stateOf(p).rptr;
    checkedptr::dispose(p);
    const State s = stateOf(p);
    EXPECT_TRUE(s.attached);
    EXPECT_EQ(s.rptr, position);
    EXPECT_EQ(s.max, 0);
    EXPECT_EQ(p.reSize(4), 1);
    EXPECT_EQ(stateOf(p).max, 4);
}

const std::string misplacedLine = "  disposing through a position that is not the block's first element\n";

// Only what new[] returned may go to delete[]: through any other position of a
// live block (inside it, past it, or left in storage a resize released),
// dispose is a violation, frees nothing, and every pointer reads on.
TEST(Dispose, ThroughAnyPositionButTheFirstElementIsAViolation) {
    struct Case {
        const char* name;
        int at;           // from the first element, in the storage of the moment
        bool stale;       // a position kept from before a resize
        long long index;  // the index the violation carries
    };
    const Case cases[] = {
        {"interior, delete[] (a + 2)", 2, false, 2},
        {"last element", 3, false, 3},
        {"past the end", 4, false, 4},
        {"before the block", -1, false, -1},
        {"stale first element, a double free after growing", 0, true, 0},
    };
    for (const Case& c : cases) {
        for (const bool viaConst : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (viaConst ? ", through a const pointer" : ""));
            ptr<counted> p(4);
            for (int i = 0; i < 4; ++i) p[i].value = i + 1;
            // Taken after the first access, which may make the accessor's dummy.
            const int aliveBefore = counted::alive - 4;
            ptr<counted> at = p + c.at;
            if (c.stale) p.reSize(8);  // at's storage goes; p's new storage holds copies
            const int bytes = RCobj<counted>::allocBytes;
            const int alive = counted::alive;
            const std::uintmax_t position = stateOf(at).rptr;
            const checkedptr::violation_handler old = checkedptr::set_violation_handler(record);
            lastSeen = {};
            const std::uint64_t before = checkedptr::violation_count();
            if (viaConst)
                checkedptr::dispose(std::as_const(at));
            else
                checkedptr::dispose(at);
            checkedptr::set_violation_handler(old);
            EXPECT_EQ(checkedptr::violation_count() - before, 1U);
            EXPECT_EQ(lastSeen.kind, checkedptr::violation_kind::misplaced_dispose);
            if (!c.stale) {
                EXPECT_EQ(lastSeen.index, c.index);
            }
            EXPECT_EQ(lastSeen.count, c.stale ? 8 : 4);
            EXPECT_EQ(RCobj<counted>::allocBytes, bytes);  // nothing freed
            EXPECT_EQ(counted::alive, alive);
            EXPECT_EQ(stateOf(p).max, c.stale ? 8 : 4);
            EXPECT_EQ(stateOf(at).rptr, position);  // unchanged
            CoutCapture cap;
            for (int i = 0; i < 4; ++i) EXPECT_EQ(p[i].value, i + 1);
            EXPECT_EQ(cap.take(), "");
            at = nullptr;
            p = nullptr;
            EXPECT_EQ(counted::alive, aliveBefore);
        }
    }
    CoutCapture cap;
    ptr<int> q(3);
    checkedptr::dispose(q + 1);
    EXPECT_EQ(cap.take(), misplacedLine);
}

TEST(Dispose, AnUnattachedPointerIsLikeDeleteNullptr) {
    const std::uint64_t before = checkedptr::violation_count();
    ptr<int> none = nullptr;
    CoutCapture cap;
    checkedptr::dispose(none);
    checkedptr::dispose(ptr<int>(0) + 3);
    EXPECT_EQ(cap.take(), "");
    EXPECT_EQ(checkedptr::violation_count(), before);
    EXPECT_FALSE(stateOf(none).attached);
}

// Disposing again, or disposing a block that a resize emptied: a double
// delete, counted and printed, and nothing changes.
TEST(Dispose, TwiceIsAViolationAndChangesNothing) {
    ptr<int> p(3);
    const ptr<int> q = p + 1;
    checkedptr::dispose(p);
    ptr<int> emptied(2);
    emptied.reSize(0);
    const std::uint64_t before = checkedptr::violation_count();
    const int bytes = RCobj<int>::allocBytes;
    CoutCapture cap;
    checkedptr::dispose(q);
    checkedptr::dispose(p);
    checkedptr::dispose(emptied);
    EXPECT_EQ(cap.take(), disposeLine + disposeLine + disposeLine);
    EXPECT_EQ(checkedptr::violation_count() - before, 3U);
    EXPECT_EQ(RCobj<int>::allocBytes, bytes);
    EXPECT_EQ(stateOf(p).refCnt, 2);
    EXPECT_EQ(stateOf(p).max, 0);
}

TEST(Dispose, TheViolationCarriesKindTypeAndPosition) {
    ptr<double> p(4);
    const ptr<double> q = p + 2;
    checkedptr::dispose(p);
    const checkedptr::violation_handler old = checkedptr::set_violation_handler(record);
    checkedptr::dispose(q);
    checkedptr::set_violation_handler(old);
    EXPECT_EQ(lastSeen.kind, checkedptr::violation_kind::double_dispose);
    EXPECT_EQ(lastSeen.type, "double");
    EXPECT_EQ(lastSeen.index, 0);  // no storage: the index argument, not q's old address
    EXPECT_EQ(lastSeen.count, 0);
}

TEST(Dispose, ExitModeEndsTheProcessAtTheSecondDispose) {
    const auto r = inChild([] {
        checkedptr::set_violation_action(checkedptr::violation_action::exit);
        ptr<int> p(1);
        checkedptr::dispose(p);
        checkedptr::dispose(p);
        std::cout << "not reached\n";
    });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, disposeLine);
}

// A list node whose last reference is held by the node before it, itself in the
// block being disposed: the storage that holds the pointer goes with the block.
struct node {
    int value = 0;
    sptr<node> next;
};

TEST(Dispose, TheLastReferenceMayLiveInTheBlockItself) {
    {
        // The dummy's node holds a block of its own for the rest of the run.
        const CoutCapture quiet;
        sptr<node>(nullptr)[0].value = 0;
    }
    const int base = RCobj<node>::allocBytes;
    {
        sptr<node> head(1);
        head->next = sptr<node>(1);
        head->next->value = 2;
        sptr<node>* const link = &head->next;
        checkedptr::dispose(*link);  // the second node, through the pointer that holds it
        EXPECT_EQ(RCobj<node>::allocBytes - base, blockBytes<node>(1) + blockBytes<node>(0));
        CoutCapture cap;
        EXPECT_EQ(head->next[0].value, 0);
        EXPECT_EQ(cap.take(), emptyLine);
        // A block that holds the only reference to itself.
        sptr<node> self(1);
        self->next = self;
        sptr<node>& inner = self->next;
        self = nullptr;
        checkedptr::dispose(inner);  // the block, and inner with it, go at once
    }
    EXPECT_EQ(RCobj<node>::allocBytes, base);
}

// delete e; if (pending == e) pending = nullptr; ported: the disposing pointer
// compares as before with every other pointer into the block, through a
// ptr, a const one and an sptr alike, and reads as any of them does.
TEST(Dispose, LeavesComparisonsAsTheyWere) {
    struct Case {
        const char* name;
        bool viaConst;
        int copies;  // other pointers to the block besides pending
    };
    const Case cases[] = {{"through the pointer", false, 0},
                          {"through a const pointer", true, 0},
                          {"with further copies", false, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sptr<node> e(1);
        sptr<node> pending = e;
        std::vector<ptr<node>> copies(static_cast<std::size_t>(c.copies), e);
        const sptr<node> other(1);
        if (c.viaConst)
            checkedptr::dispose(std::as_const(e));
        else
            checkedptr::dispose(e);
        EXPECT_TRUE(e == pending);
        EXPECT_FALSE(e != pending);
        EXPECT_FALSE(e < pending || pending < e);
        EXPECT_FALSE(e == other);
        EXPECT_FALSE(e == nullptr);
        for (const ptr<node>& q : copies) EXPECT_TRUE(q == e);
        CoutCapture cap;
        EXPECT_EQ(e[0].value, 0);
        EXPECT_EQ(pending[0].value, 0);
        EXPECT_EQ(cap.take(), emptyLine + emptyLine);
    }
}

// An element type that can be neither copied nor moved, as a class holding a
// std::mutex: made, selected and disposed of like any other.
struct guarded {
    std::mutex m;
    int value = 0;
};

TEST(Dispose, NeedsNoAssignmentOfTheElements) {
    const int base = RCobj<guarded>::allocBytes;
    sptr<guarded> g = checkedptr::make_sptr<guarded>();
    {
        const std::lock_guard<std::mutex> lock(g->m);
        g->value = 4;
    }
    const sptr<guarded> other = g;
    checkedptr::dispose(g);
    EXPECT_EQ(RCobj<guarded>::allocBytes - base, blockBytes<guarded>(0));
    CoutCapture cap;
    EXPECT_EQ((*other).value, 0);  // the dummy's
    EXPECT_EQ(cap.take(), emptyLine);
    checkedptr::dispose(other);
    EXPECT_EQ(cap.take(), disposeLine);
}

TEST(Dispose, PrintsNoTraceLineOfItsOwn) {
    ptr<int> p(2);
    CoutCapture cap;
    {
        const TraceOn<int> trace;
        checkedptr::dispose(p);
        EXPECT_EQ(cap.take(), "");
    }
}

}  // namespace
