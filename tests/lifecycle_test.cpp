// Pointer lifecycle: construction, copies, assignment, resizing and the state
// report with its address form.
#include <gtest/gtest.h>

#include <iomanip>
#include <locale>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "checkedptr/ptr.h"
#include "support.h"

using testing_support::blockBytes;
using testing_support::CoutCapture;
using testing_support::parseReport;
using testing_support::State;
using testing_support::stateOf;
using testing_support::TraceOn;

namespace {

// The whole text is compared, so it also pins what an unattached pointer's report leaves out:
// there is no array index, no reference count and no size line, and both addresses are padded to
// eight digits.
const std::string unattachedReport =
    "-------------------------------------------\n"
    " state of smart pointer nullptr:\n"
    "           top = 0x00000000\n"
    "          rptr = 0x00000000\n"
    " no attached ref counting object\n"
    "-------------------------------------------\n"
    "\n";

// An unattached pointer answers 1 to operator!, and the unchanged RCobj byte count shows that a
// zero or negative count allocates nothing, rather than an empty block.
TEST(Lifecycle, CountsOfZeroOrLessAttachNothing) {
    for (const int n : {0, -1, -1000}) {
        SCOPED_TRACE(n);
        const int base = RCobj<int>::allocBytes;
        CoutCapture cap;
        ptr<int> p(n);
        EXPECT_EQ(!p, 1);
        p.report("nullptr");
        EXPECT_EQ(cap.take(), unattachedReport);
        EXPECT_EQ(RCobj<int>::allocBytes, base);
    }
}

// The byte count is read before and after construction, so the difference is the cost of one block
// of n elements whatever other tests have left allocated.
TEST(Lifecycle, SizedConstructionAttachesAFreshBlock) {
    for (const int n : {1, 10}) {
        SCOPED_TRACE(n);
        const int base = RCobj<int>::allocBytes;
        ptr<int> p(n);
        EXPECT_EQ(RCobj<int>::allocBytes - base, blockBytes<int>(n));
        const State s = stateOf(p);
        EXPECT_TRUE(s.attached);
        EXPECT_EQ(s.index, 0);
        EXPECT_EQ(s.refCnt, 1);
        EXPECT_EQ(s.max, n);
        EXPECT_NE(s.top, 0u);
        EXPECT_NE(s.rptr, 0u);
        EXPECT_EQ(!p, 0);
    }
    // Default construction is not the same as a count of 0: it attaches a block of one element.
    const State d = stateOf(ptr<int>());
    EXPECT_EQ(d.max, 1);
    EXPECT_EQ(d.refCnt, 1);
}

TEST(Lifecycle, ConstructionFromValuesCopiesThem) {
    double values[4] = {10.5, 8.5, 6.5, 4.5};
    const int base = RCobj<double>::allocBytes;
    ptr<double> p(values, 4);
    values[0] = -1;  // later changes do not reach the block
    EXPECT_EQ(RCobj<double>::allocBytes - base, blockBytes<double>(4));
    EXPECT_EQ(p[0], 10.5);
    EXPECT_EQ(p[1], 8.5);
    EXPECT_EQ(p[2], 6.5);
    EXPECT_EQ(p[3], 4.5);
    EXPECT_EQ(stateOf(p).max, 4);
    // A null source is accepted together with a count of 0, and the result is unattached like any
    // other pointer made with that count.
    const ptr<double> none(static_cast<const double*>(nullptr), 0);  // reads nothing
    EXPECT_FALSE(stateOf(none).attached);
}

// A copy takes over the position as well as the block, so q starts at index 3. The count is kept
// per block and reads the same through either pointer: 2 for p and q, 3 while r lives, 2 again
// after its scope.
TEST(Lifecycle, CopiesShareBlockAndPosition) {
    ptr<int> p(10);
    p += 3;
    const ptr<int> q(p);
    const State a = stateOf(p), b = stateOf(q);
    EXPECT_EQ(a.top, b.top);
    EXPECT_EQ(a.rptr, b.rptr);
    EXPECT_EQ(b.index, 3);
    EXPECT_EQ(a.refCnt, 2);
    EXPECT_EQ(b.refCnt, 2);
    {
        const ptr<int> r(q);
        EXPECT_EQ(stateOf(p).refCnt, 3);
    }
    EXPECT_EQ(stateOf(p).refCnt, 2);
}

TEST(Lifecycle, AssignmentMovesReferencesBetweenBlocks) {
    const int base = RCobj<int>::allocBytes;
    ptr<int> a(4), b(6);
    ptr<int> alsoB(b);

    ptr<int>& self = a;
    a = self;  // self-assignment changes nothing
    EXPECT_EQ(stateOf(a).refCnt, 1);
    EXPECT_EQ(stateOf(a).max, 4);

    // The block already counts b and alsoB. Assigning between them must leave the count at 2: a
    // reference taken without a release would give 3, and a release alone would give 1.
    alsoB = b;  // same block: one release, one reference
    EXPECT_EQ(stateOf(b).refCnt, 2);

    // base was read before a and b were made, so once the block of 4 is gone the difference is
    // exactly the block of 6. The count there becomes 3: b, alsoB and now a.
    a = b;  // a held the last reference to its block: the block goes
    EXPECT_EQ(RCobj<int>::allocBytes - base, blockBytes<int>(6));
    EXPECT_EQ(stateOf(a).top, stateOf(b).top);
    EXPECT_EQ(stateOf(b).refCnt, 3);

    // Arithmetic works without a block: the address starts at 0 and advances by 2 * sizeof(int),
    // which is 8 with 4-byte ints. The assignment carries that offset into a and gives up a's
    // reference, so b's block drops from 3 to 2.
    ptr<int> moved(0);
    moved += 2;
    a = moved;  // an unattached source leaves the target unattached, with its position
    const State s = stateOf(a);
    EXPECT_FALSE(s.attached);
    EXPECT_EQ(s.rptr, 2 * sizeof(int));
    EXPECT_EQ(stateOf(b).refCnt, 2);
}

// Both blocks exist when base is read. Releasing a's block prints two totals: the first is lower
// by the RCobj itself, the second also by its 2 doubles (16 bytes). No line about ptr bytes
// follows, because the assignment destroys no pointer.
TEST(Lifecycle, AssignmentOntoTheLastPointerPrintsTheTraceThere) {
    TraceOn<double> on;
    ptr<double> a(2), b(3);
    const int base = RCobj<double>::allocBytes;
    CoutCapture cap;
    a = b;
    const int afterRelease = base - static_cast<int>(sizeof(RCobj<double>));
    EXPECT_EQ(cap.take(), "\n  RCobj committing suicide\n  " + std::to_string(afterRelease) +
                              " remaining RCobj bytes allocated\n  " +
                              std::to_string(afterRelease - 2 * static_cast<int>(sizeof(double))) +
                              " remaining RCobj bytes allocated\n");
}

// A list whose nodes hold the pointer to the next node: stepping with
// cur = cur[0].next drops the only reference to the current node, whose
// destruction must not take the next node (the source) with it.
struct node {
    // Counts the nodes in existence. Each constructor adds one and the destructor takes one off,
    // while assignment creates no object and so leaves it alone. A new constructor must count too,
    // or the balance checked below breaks.
    static int live;
    int value = 0;
    ptr<node> next;
    // The explicit 0 is essential: a default-constructed ptr allocates one element, so each node
    // would construct another node for its next, without end.
    node() : next(0) { ++live; }
    node(const node& o) : value(o.value), next(o.next) { ++live; }
    node& operator=(const node&) = default;
    ~node() { --live; }
};
int node::live = 0;

// Builds the list 1 to 4 through tail, then walks it with cur as the only outside reference. The
// assignment has to secure the next block before it releases the current one, since the source
// pointer dies with that block.
TEST(Lifecycle, AssignmentFromInsideTheReleasedBlock) {
    const int base = RCobj<node>::allocBytes;
    {
        ptr<node> head(1);
        ptr<node> tail = head;
        for (int v = 1; v <= 4; ++v) {
            tail[0].value = v;
            if (v < 4) {
                tail[0].next = ptr<node>(1);
                tail = tail[0].next;
            }
        }
        tail = ptr<node>(0);
        const int liveBase = node::live - 4;  // the accessor's dummy is a node too
        ptr<node> cur = head;
        // From here cur alone holds the first block, and each later block is held only by the next
        // member of the node before it. Every step of the walk therefore frees the node it leaves.
        head = ptr<node>(0);
        std::string seen;
        CoutCapture cap;
        // Reads as (!cur) == 0, that is, while cur is attached. The last node's next is
        // unattached, so the step from node 4 ends the loop with all four nodes destroyed and live
        // back at liveBase.
        while (!cur == 0) {
            seen += std::to_string(cur[0].value);
            cur = cur[0].next;
        }
        EXPECT_EQ(seen, "1234");
        EXPECT_EQ(cap.take(), "");
        EXPECT_EQ(node::live, liveBase);
    }
    EXPECT_EQ(RCobj<node>::allocBytes, base);
}

// Growth of a std::vector moves its pointers only if the move cannot throw.
static_assert(std::is_nothrow_move_constructible_v<ptr<int>> && std::is_nothrow_move_assignable_v<ptr<int>>);
static_assert(std::is_nothrow_move_constructible_v<sptr<int>> &&
              std::is_nothrow_move_assignable_v<sptr<int>>);

// A move keeps the count at 1 and transfers block and index. The source ends unattached at address
// 0, without its old position, unlike a copy from an unattached pointer, which carries the offset
// along.
TEST(Lifecycle, MovesHandOverTheReference) {
    const int base = RCobj<int>::allocBytes;
    ptr<int> a(4);
    a += 2;
    const State before = stateOf(a);
    CoutCapture cap;
    ptr<int> b(std::move(a));
    EXPECT_EQ(cap.take(), "");
    State s = stateOf(b);
    EXPECT_EQ(s.top, before.top);
    EXPECT_EQ(s.index, 2);
    EXPECT_EQ(s.refCnt, 1);
    s = stateOf(a);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    EXPECT_FALSE(s.attached);
    EXPECT_EQ(s.rptr, 0u);
    EXPECT_EQ(!a, 1);

    ptr<int> c(3);
    ptr<int>& self = c;
    c = std::move(self);  // self-move changes nothing
    EXPECT_EQ(stateOf(c).refCnt, 1);
    EXPECT_EQ(stateOf(c).max, 3);

    c = std::move(b);  // c held the last reference to its block: the block goes
    EXPECT_EQ(RCobj<int>::allocBytes - base, blockBytes<int>(4));
    s = stateOf(c);
    EXPECT_EQ(s.top, before.top);
    EXPECT_EQ(s.index, 2);
    EXPECT_EQ(s.refCnt, 1);
    EXPECT_FALSE(stateOf(b).attached);  // NOLINT(bugprone-use-after-move)

    std::vector<ptr<int>> many;
    // No reserve: the growth is what is tested.
    for (int k = 0; k < 100; ++k) many.push_back(c + k);  // NOLINT(performance-inefficient-vector-operation)
    // One reference for c and one for each of the 100 stored pointers; temporaries and the
    // vector's regrowth leave none behind. The last element is c + 99 with c at index 2, hence
    // index 101. That lies far outside the block of 4, yet nothing is reported because no position
    // is dereferenced.
    EXPECT_EQ(stateOf(c).refCnt, 101);
    EXPECT_EQ(stateOf(many[99]).index, 101);
    EXPECT_EQ(cap.take(), "");
}

TEST(Lifecycle, MovedFromPointersStillWriteTheirTraceLine) {
    TraceOn<short> on;
    ptr<short> p(2);
    // The total expected once the RCobj itself is subtracted; the second line is lower again by
    // the two elements, written as 2 * 2 bytes.
    const int gone = RCobj<short>::allocBytes - static_cast<int>(sizeof(RCobj<short>));
    CoutCapture cap;
    {
        ptr<short> q(std::move(p));
        EXPECT_EQ(cap.take(), "");
    }
    // q held the last reference: the block's two lines, then q's own.
    EXPECT_EQ(cap.take(), "\n  RCobj committing suicide\n  " + std::to_string(gone) +
                              " remaining RCobj bytes allocated\n  " + std::to_string(gone - 2 * 2) +
                              " remaining RCobj bytes allocated\n  0 remaining ptr bytes allocated\n");
    // A moved-from pointer moved again: unattached, it still writes its line.
    { ptr<short> moved(std::move(p)); }  // NOLINT(bugprone-use-after-move,clang-analyzer-cplusplus.Move)
    EXPECT_EQ(cap.take(), "  0 remaining ptr bytes allocated\n");
}

// The source of the move sits in the very block that the assignment frees, so its contents must be
// taken out before the release. Afterwards only the block of 2 nodes remains, with the 7 intact.
TEST(Lifecycle, MoveFromInsideTheReleasedBlock) {
    const int base = RCobj<node>::allocBytes;
    {
        ptr<node> p(1);
        p[0].next = ptr<node>(2);
        p[0].next[1].value = 7;
        // p is the last reference to the block that holds the source.
        p = std::move(p[0].next);
        const State s = stateOf(p);
        EXPECT_EQ(s.max, 2);
        EXPECT_EQ(s.refCnt, 1);
        EXPECT_EQ(p[1].value, 7);
        EXPECT_EQ(RCobj<node>::allocBytes - base, blockBytes<node>(2));
        p[1].next = ptr<node>(1);
        // Dropping the last reference destroys both nodes, and with them the block that p[1].next
        // holds, so the byte count can return to base.
        p = nullptr;
    }
    EXPECT_EQ(RCobj<node>::allocBytes, base);
}

// The destructor writes its line whether or not the pointer is attached. The copy adds no block
// lines, since p still holds the block, and the figure is 0 even while p lives: local pointers do
// not count in it.
TEST(Lifecycle, DestructionTraceLineForEveryPointer) {
    TraceOn<short> on;
    CoutCapture cap;
    { ptr<short> unattached(0); }
    EXPECT_EQ(cap.take(), "  0 remaining ptr bytes allocated\n");
    ptr<short> p(2);
    { ptr<short> copy(p); }
    EXPECT_EQ(cap.take(), "  0 remaining ptr bytes allocated\n");
    EXPECT_EQ(ptr<short>::allocBytes, 0);
}

TEST(Lifecycle, ResizeKeepsTheElementIndex) {
    if (checkedptr::fail_fast) GTEST_SKIP() << "goes on after a violation, which ends a fail-fast build";
    ptr<int> p(10);
    for (int i = 0; i < 10; ++i) p[i] = i * i;
    p += 2;
    const int base = RCobj<int>::allocBytes;

    EXPECT_EQ(p.reSize(3), 1);
    State s = stateOf(p);
    EXPECT_EQ(s.index, 2);
    EXPECT_EQ(s.max, 3);
    EXPECT_EQ(s.refCnt, 1);
    // base was read with 10 elements in place, so shrinking to 3 gives a difference of minus 7
    // elements. Index 2 is still inside, and p[-2], p[-1] and p[0] read the kept squares 0, 1 and
    // 4.
    EXPECT_EQ(RCobj<int>::allocBytes - base, -7 * static_cast<int>(sizeof(int)));
    EXPECT_EQ(p[-2], 0);
    EXPECT_EQ(p[-1], 1);
    EXPECT_EQ(p[0], 4);

    EXPECT_EQ(p.reSize(1), 1);  // the position is now past the end
    EXPECT_EQ(stateOf(p).index, 2);
    CoutCapture cap;
    p[0];
    EXPECT_EQ(cap.take(), "  pointer dereference out of range\n");

    EXPECT_EQ(p.reSize(1), 1);  // same count: nothing changes
    // Emptying an attached block is the one resize here that returns 0. The later access is then
    // reported as unallocated memory rather than out of range, although the index is still 2.
    EXPECT_EQ(p.reSize(0), 0);  // emptied: still attached, index kept
    s = stateOf(p);
    EXPECT_TRUE(s.attached);
    EXPECT_EQ(s.max, 0);
    EXPECT_EQ(s.index, 2);
    cap.take();
    p[0];
    EXPECT_EQ(cap.take(), "  dereferencing unallocated memory\n");

    EXPECT_EQ(p.reSize(5), 1);  // storage again, at the kept index
    s = stateOf(p);
    EXPECT_EQ(s.index, 2);
    EXPECT_EQ(s.max, 5);
    p[0] = 7;
    EXPECT_EQ(p[-2], 0);
    EXPECT_EQ(p[0], 7);
    EXPECT_EQ(cap.take(), "");
}

// Without a block, a count of zero or less returns 1 and leaves the pointer unattached, in
// contrast to the 0 returned when an attached block is emptied. A positive count attaches a fresh
// block at index 0.
TEST(Lifecycle, ResizeOfAnUnattachedPointerAttaches) {
    ptr<int> p(0);
    EXPECT_EQ(p.reSize(0), 1);
    EXPECT_FALSE(stateOf(p).attached);
    EXPECT_EQ(p.reSize(-4), 1);
    EXPECT_FALSE(stateOf(p).attached);
    EXPECT_EQ(p.reSize(3), 1);
    const State s = stateOf(p);
    EXPECT_TRUE(s.attached);
    EXPECT_EQ(s.max, 3);
    EXPECT_EQ(s.index, 0);
    EXPECT_EQ(s.refCnt, 1);
}

TEST(Report, AddressFormIgnoresStreamSettingsAndResetsTheFill) {
    ptr<int> p(10);
    CoutCapture cap;
    std::cout << std::uppercase << std::showbase << std::setfill('*');
    p.report("label\n - two lines");
    std::cout << std::setw(3) << 7;
    const std::string out = cap.take();
    // std::cout is shared by the whole program, so the flags set above are put back by hand.
    std::cout << std::nouppercase << std::noshowbase;
    const std::string report = out.substr(0, out.size() - 3);
    const State s = parseReport(report);  // lowercase "0x" and at least 8 digits
    EXPECT_EQ(s.label, "label\n - two lines");
    EXPECT_EQ(out.substr(out.size() - 3), "  7");  // the fill is a space again
    EXPECT_TRUE(std::cout.flags() & std::ios_base::dec);
}

TEST(Report, NumbersAreDecimalWhateverTheStreamCarries) {
    ptr<int> p(10);
    p -= 3;
    TraceOn<int> traced;
    CoutCapture cap;
    std::cout << std::hex << std::showpos << std::uppercase;
    p.report("odd");
    const int held = RCobj<int>::allocBytes;
    { ptr<int> gone(2); }
    std::cout << std::setw(4) << 'x';  // a width the caller set is still pending
    p.report(nullptr);                 // a null label is an empty one
    std::cout << std::dec << std::noshowpos << std::nouppercase;
    const std::string out = cap.take();
    // The closing rule is the first dash followed by two newlines, as the opening rule has only
    // one; adding 3 keeps those characters in the first report.
    const std::string first = out.substr(0, out.find("-\n\n") + 3);
    const State s = parseReport(first);
    EXPECT_EQ(s.index, -3);
    EXPECT_EQ(s.refCnt, 1);
    EXPECT_EQ(s.max, 10);
    EXPECT_NE(first.find("   array index = -3\n RCobj::refCnt = 1\n   RCobj::_max = 10\n"),
              std::string::npos);
    // The block of 2 ints prints its totals while it goes: held plus the two elements once the
    // RCobj is subtracted, then held. Hex, plus signs or capitals left over from the stream would
    // make the text differ.
    const std::string lines = "\n  RCobj committing suicide\n  " + std::to_string(held + 2 * sizeof(int)) +
                              " remaining RCobj bytes allocated\n  " + std::to_string(held) +
                              " remaining RCobj bytes allocated\n  0 remaining ptr bytes allocated\n";
    EXPECT_EQ(out.substr(first.size(), lines.size()), lines);
    const std::string rest = out.substr(first.size() + lines.size());
    EXPECT_EQ(rest.substr(0, 4), "   x");
    EXPECT_EQ(parseReport(rest.substr(4)).label, "");
    // Inserting a null const char* into a stream is not allowed and makes libstdc++ set badbit, so
    // a good stream shows that the null label was not passed on.
    EXPECT_TRUE(std::cout.good());
}

// Digits in groups of three, as some locales print numbers.
struct Grouping : std::numpunct<char> {
    char do_thousands_sep() const override { return ','; }
    // The characters of a grouping string are taken as numbers, so this is the value 3, not the
    // digit '3'.
    std::string do_grouping() const override { return "\3"; }
};

TEST(Report, AddressesAndNumbersIgnoreTheLocale) {
    ptr<int> p(2000);
    p += 1234;
    CoutCapture cap;
    // With this facet, plain output would print 1234 as 1,234. The locale owns the facet and
    // deletes it, and imbue returns the previous locale, which is restored before parsing.
    const std::locale before = std::cout.imbue(std::locale(std::locale::classic(), new Grouping));
    p.report("grouped");
    std::cout.imbue(before);
    const State s = parseReport(cap.take());  // no separators in the address
    EXPECT_EQ(s.index, 1234);
    EXPECT_EQ(s.max, 2000);
}

// The report shows the position as it is, without clamping to the block: -1 after the decrement,
// one element below the start, and 11 after adding 12, past the last index of 9.
TEST(Report, ShowsPositionsOutsideTheBlock) {
    ptr<int> p(10);
    const State at0 = stateOf(p);
    --p;
    const State before = stateOf(p);
    EXPECT_EQ(before.index, -1);
    EXPECT_EQ(before.rptr, at0.rptr - sizeof(int));
    p += 12;
    EXPECT_EQ(stateOf(p).index, 11);
}

}  // namespace
