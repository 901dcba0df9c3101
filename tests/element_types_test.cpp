// Element types that test the library's own care: elements that hold pointers
// into their own block, elements whose copies throw, self-referential nodes,
// aggregates with pointer members, types with their own array allocation and
// types that can only be moved.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "checkedptr/ptr.h"
#include "support.h"

using testing_support::blockBytes;
using testing_support::CoutCapture;
using testing_support::stateOf;
using testing_support::TraceOn;

namespace {

struct Node {
    int v = 0;
    ptr<Node> next = ptr<Node>(0);
};

// The element at each index of p's block holds its index as value.
void number(ptr<Node>& p, int n) {
    for (int i = 0; i < n; ++i) p[i].v = i;
}

TEST(StoredPointer, ResizeThroughAPointerInItsOwnBlock) {
    struct Case {
        const char* what;
        int size, holder, index, resizeTo;
        bool kept;  // the holding element survives the resize
    };
    const Case cases[] = {
        {"grow, holder first", 1, 0, 0, 4, true},     {"grow, position past the end", 2, 1, 5, 3, true},
        {"shrink, holder kept", 4, 1, 3, 2, true},    {"shrink, holder dropped", 4, 3, 0, 2, false},
        {"empty, holder dropped", 3, 0, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            ptr<Node> p(c.size);
            number(p, c.size);
            p[c.holder].next = p + c.index;
            const int bytesBefore = RCobj<Node>::allocBytes;
            EXPECT_EQ(p[c.holder].next.reSize(c.resizeTo), c.resizeTo > 0 ? 1 : 0);
            EXPECT_EQ(RCobj<Node>::allocBytes,
                      bytesBefore + (c.resizeTo - c.size) * static_cast<int>(sizeof(Node)));
            p.rewind();  // p itself was left in the released storage
            EXPECT_EQ(stateOf(p).max, c.resizeTo);
            EXPECT_EQ(stateOf(p).refCnt, c.kept ? 2 : 1);
            if (c.kept) {
                ptr<Node>& stored = p[c.holder].next;
                EXPECT_EQ(stateOf(stored).index, c.index);
                EXPECT_EQ(stateOf(stored).top, stateOf(p).top);
                if (c.index < c.resizeTo) {
                    EXPECT_EQ(&stored[0], &p[c.index]);
                }
                for (int i = 0; i < c.resizeTo && i < c.size; ++i) EXPECT_EQ(p[i].v, i);
                stored = ptr<Node>(0);  // breaks the cycle
            }
        }
        EXPECT_EQ(RCobj<Node>::allocBytes, 0);
    }
}

TEST(StoredPointer, ResizeThroughTheLastReferenceToItsBlock) {
    TraceOn<Node> trace;
    CoutCapture cap;
    {
        ptr<Node> p(1);
        p[0].next = p;
        Node& n = *p;
        p = ptr<Node>(0);
        cap.take();
        // n.next holds its block's only reference and goes with the old storage.
        EXPECT_EQ(n.next.reSize(0), 0);
        EXPECT_EQ(cap.take(),
                  "  0 remaining ptr bytes allocated\n"  // n.next, destroyed with its element
                  "\n  RCobj committing suicide\n  0 remaining RCobj bytes allocated\n"
                  "  0 remaining RCobj bytes allocated\n");
        EXPECT_EQ(RCobj<Node>::allocBytes, 0);
    }
    cap.take();
}

TEST(StoredPointer, ResizeWhoseOldElementsReleaseTheHoldersBlock) {
    // a's element holds b; b's element holds the only reference to a, so
    // emptying b destroys the element of a that the resizing pointer lives in.
    {
        ptr<Node> a(1);
        ptr<Node> b(1);
        a[0].next = b;
        b[0].next = a;
        Node& n = *a;
        a = ptr<Node>(0);
        b = ptr<Node>(0);
        EXPECT_EQ(n.next.reSize(0), 0);
    }
    EXPECT_EQ(RCobj<Node>::allocBytes, 0);
}

TEST(StoredPointer, AssignmentThroughAPointerThatHoldsItsBlock) {
    ptr<Node> other(2);
    {
        ptr<Node> p(1);
        p[0].next = p;
        Node& n = *p;
        p = ptr<Node>(0);
        n.next = other;  // releases the block that n lives in
    }
    EXPECT_EQ(stateOf(other).refCnt, 1);
    EXPECT_EQ(RCobj<Node>::allocBytes, blockBytes<Node>(2));
}

// Copy assignment throws on the call that brings callsLeft from 0 to -1.
struct Fragile {
    static int callsLeft;
    static int live;
    int v = 0;
    Fragile() { ++live; }
    Fragile(const Fragile& o) : v(o.v) { ++live; }
    ~Fragile() { --live; }
    Fragile& operator=(const Fragile& o) {
        if (callsLeft-- == 0) throw std::runtime_error("copy failed");
        v = o.v;
        return *this;
    }
};
int Fragile::callsLeft = -1;
int Fragile::live = 0;

TEST(ThrowingCopy, ConstructionFromValuesLeavesNothingBehind) {
    const Fragile values[3] = {};
    const int liveBefore = Fragile::live;
    for (const int failAt : {0, 2}) {
        SCOPED_TRACE(failAt);
        TraceOn<Fragile> trace;
        CoutCapture cap;
        Fragile::callsLeft = failAt;
        EXPECT_THROW(ptr<Fragile>(values, 3), std::runtime_error);
        Fragile::callsLeft = -1;
        EXPECT_EQ(RCobj<Fragile>::allocBytes, 0);
        EXPECT_EQ(Fragile::live, liveBefore);
        // The block goes as any block does; the pointer was never made.
        EXPECT_EQ(cap.take(), "\n  RCobj committing suicide\n  " + std::to_string(3 * sizeof(Fragile)) +
                                  " remaining RCobj bytes allocated\n  0 remaining RCobj bytes allocated\n");
    }
}

TEST(ThrowingCopy, FailedResizeChangesNothing) {
    ptr<Fragile> p(3);
    for (int i = 0; i < 3; ++i) p[i].v = 10 + i;
    p += 1;
    const auto before = stateOf(p);
    const Fragile* element = &p[0];
    const int bytes = RCobj<Fragile>::allocBytes;
    const int live = Fragile::live;
    for (const int n : {5, 2}) {
        SCOPED_TRACE(n);
        Fragile::callsLeft = 1;
        EXPECT_THROW(p.reSize(n), std::runtime_error);
        Fragile::callsLeft = -1;
        const auto after = stateOf(p);
        EXPECT_EQ(after.top, before.top);
        EXPECT_EQ(after.rptr, before.rptr);
        EXPECT_EQ(after.max, 3);
        EXPECT_EQ(after.refCnt, 1);
        EXPECT_EQ(&p[0], element);
        EXPECT_EQ(p[-1].v, 10);
        EXPECT_EQ(p[0].v, 11);
        EXPECT_EQ(p[1].v, 12);
        EXPECT_EQ(RCobj<Fragile>::allocBytes, bytes);
        EXPECT_EQ(Fragile::live, live);
    }
    EXPECT_EQ(p.reSize(5), 1);  // and works once the copies do
    EXPECT_EQ(p[1].v, 12);
}

struct ListNode {
    int value;
    sptr<ListNode> next;
};

TEST(SelfReference, ElementsOfANewBlockStartUnattached) {
    {
        sptr<ListNode> first(1);
        first[0];  // makes the accessor's dummy, which holds a block of one for good
    }
    const int dummy = RCobj<ListNode>::allocBytes;
    EXPECT_EQ(dummy, blockBytes<ListNode>(1));
    {
        sptr<ListNode> list(2);
        EXPECT_EQ(RCobj<ListNode>::allocBytes, dummy + blockBytes<ListNode>(2));
        EXPECT_TRUE(!list[0].next);
        EXPECT_TRUE(!list[1].next);
        EXPECT_EQ(list.reSize(4), 1);
        EXPECT_TRUE(!list[3].next);
        list->next = sptr<ListNode>();  // outside a block's construction: one element
        EXPECT_FALSE(!list->next);
        EXPECT_EQ(stateOf(list->next).max, 1);
        EXPECT_TRUE(!list->next->next);
    }
    EXPECT_EQ(RCobj<ListNode>::allocBytes, dummy);
}

TEST(SelfReference, OtherElementTypesStillGetABlockOfOne) {
    ptr<ptr<int>> nested(3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(stateOf(nested[i]).max, 1);
    ptr<int> single;
    EXPECT_EQ(stateOf(single).max, 1);
}

TEST(DefaultConstruction, CopyListInitialisation) {
    struct Holder {
        int n;
        ptr<int> p;
        sptr<int> s;
    };
    const int before = RCobj<int>::allocBytes;
    {
        std::array<ptr<int>, 2> a{};
        ptr<int> x = {};
        sptr<int> y = {};
        Holder h{};
        EXPECT_EQ(stateOf(a[1]).max, 1);
        EXPECT_EQ(stateOf(x).max, 1);
        EXPECT_EQ(stateOf(y).max, 1);
        EXPECT_EQ(stateOf(h.p).max, 1);
        EXPECT_EQ(RCobj<int>::allocBytes, before + 6 * blockBytes<int>(1));
    }
    EXPECT_EQ(RCobj<int>::allocBytes, before);
}

// Array allocation of its own, which the library's storage must not use.
struct Pooled {
    static int arrays;
    int v = 0;
    static void* operator new[](std::size_t n) {
        ++arrays;
        return ::operator new[](n);
    }
    static void operator delete[](void* p) noexcept { ::operator delete[](p); }
};
int Pooled::arrays = 0;

TEST(OwnAllocation, BlocksUseTheGlobalForms) {
    ptr<Pooled> p(3);
    p[2].v = 7;
    EXPECT_EQ(p.reSize(5), 1);
    EXPECT_EQ(p[2].v, 7);
    EXPECT_EQ(Pooled::arrays, 0);
}

// Counts the objects alive, so that a lost or doubly destroyed element shows.
struct Counted {
    static int alive;
    int value;
    explicit Counted(int v) : value(v) { ++alive; }
    ~Counted() { --alive; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
};
int Counted::alive = 0;

using Owner = std::unique_ptr<Counted>;

// A record that can only be moved, for member selection.
struct Account {
    Owner owner;
    int id = 0;
};

TEST(MoveOnly, AccessResizeAndDestruction) {
    if (checkedptr::fail_fast) GTEST_SKIP() << "goes on after a violation, which ends a fail-fast build";
    static_assert(std::is_same_v<decltype(std::declval<const ptr<Owner>&>()[0]), const Owner&>);
    static_assert(std::is_same_v<decltype(*std::declval<const ptr<Owner>&>()), const Owner&>);
    static_assert(std::is_same_v<decltype(std::declval<const ptr<Owner>&>()[1L]), const Owner&>);
    static_assert(std::is_same_v<decltype(std::declval<const ptr<std::string>&>()[0]), const std::string>,
                  "copyable elements are still copied");
    const int before = RCobj<Owner>::allocBytes;
    {
        ptr<Owner> p(3);
        for (int i = 0; i < 3; ++i) p[i] = std::make_unique<Counted>(10 + i);
        EXPECT_EQ(Counted::alive, 3);
        EXPECT_EQ(RCobj<Owner>::allocBytes - before, blockBytes<Owner>(3));
        const Counted* const second = p[1].get();

        // The by-value accessors yield the element itself, read-only.
        const ptr<Owner>& c = p;
        EXPECT_EQ(&c[1], &p[1]);
        EXPECT_EQ(&*(c + 2), &p[2]);
        EXPECT_EQ(c[std::size_t{1}]->value, 11);

        ptr<Owner> q = p + 1;
        EXPECT_EQ(q.reSize(5), 1);  // grows, moving the three owners
        EXPECT_EQ(Counted::alive, 3);
        p.rewind();  // p's position was in the old storage
        EXPECT_EQ(p[1].get(), second);
        EXPECT_EQ(q[0].get(), second) << "q keeps its element index";
        EXPECT_EQ(p[4], nullptr);
        EXPECT_EQ(RCobj<Owner>::allocBytes - before, blockBytes<Owner>(5));

        EXPECT_EQ(p.reSize(1), 1);  // shrinks: the owners past the first go with the old storage
        EXPECT_EQ(Counted::alive, 1);
        EXPECT_EQ(p[0]->value, 10);

        // Failed accesses yield the dummies; the by-value one is a const reference too.
        CoutCapture cap;
        const Owner& none = c[7];
        EXPECT_EQ(cap.take(), "  pointer dereference out of range\n");
        EXPECT_EQ(none, nullptr);
        EXPECT_EQ(&none, &c[-1]);
        cap.take();
        p[9] = std::make_unique<Counted>(99);  // lands in the by-reference dummy, which lives until exit
        EXPECT_EQ(cap.take(), "  pointer dereference out of range\n");
        EXPECT_EQ(Counted::alive, 2);
        p[9].reset();
        cap.take();
    }
    EXPECT_EQ(Counted::alive, 0);
    EXPECT_EQ(RCobj<Owner>::allocBytes, before);

    sptr<Account> accounts(2);
    accounts->owner = std::make_unique<Counted>(5);
    accounts->id = 1;
    ++accounts;
    accounts->id = 2;
    accounts.rewind();
    accounts.reSize(4);
    EXPECT_EQ(accounts->owner->value, 5);
    EXPECT_EQ(accounts[1].id, 2);
    const sptr<Account>& constAccounts = accounts;
    EXPECT_EQ(constAccounts[0].owner->value, 5);
    accounts = nullptr;
    EXPECT_EQ(Counted::alive, 0);
}

}  // namespace
