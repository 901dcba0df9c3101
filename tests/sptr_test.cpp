// The structure pointer: member selection and the fatal end of a bad one.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "checkedptr/ptr.h"
#include "support.h"

using testing_support::blockBytes;
using testing_support::CoutCapture;
using testing_support::inChild;
using testing_support::State;
using testing_support::stateOf;
using testing_support::TraceOn;

namespace {

// Members of different types at different offsets, so a selection that reached the wrong address
// would show in the values read back.
struct rec {
    int i = 0;
    double d = 0;
    char c = 0;
};

TEST(Sptr, SelectionReachesTheElementAtThePosition) {
    sptr<rec> ps(1);
    ps->i = 1;
    ps->d = 0.5;
    ps->c = 'a';
    EXPECT_EQ(ps->i, 1);
    EXPECT_EQ(ps->d, 0.5);
    EXPECT_EQ(ps->c, 'a');
    const rec r = ps[0];
    EXPECT_EQ(r.i, 1);
    EXPECT_EQ(r.c, 'a');
}

// Selection through a const sptr reaches the same element, which stays writable.
void setThroughConst(const sptr<rec>& r, int i) { r->i = i; }

TEST(Sptr, SelectionThroughAConstPointer) {
    sptr<rec> ps(2);
    // Moves to element 1, so the write through the const reference must land there and not at the
    // start of the block.
    ++ps;
    setThroughConst(ps, 7);
    const sptr<rec>& view = ps;
    EXPECT_EQ(view->i, 7);
    EXPECT_EQ(view.operator->(), ps.operator->());
    // Indexing counts from the current position: without the rewind, ps[1] would be one past the
    // two elements.
    ps.rewind();
    EXPECT_EQ(ps[1].i, 7);
}

TEST(Sptr, FillingByStepping) {
    sptr<rec> msp(15);
    CoutCapture cap;
    for (int i = 0; i < 15; ++i) {
        msp->i = i;
        msp->d = i * 0.5;
        msp->c = static_cast<char>('a' + i);
        msp++;
    }
    // Fifteen steps from 0 leave the position one past the last element. Standing there prints
    // nothing, as the empty capture below confirms; only an access would be an error.
    EXPECT_EQ(stateOf(msp).index, 15);
    msp.rewind();
    for (int i = 0; i < 15; ++i) {
        EXPECT_EQ(msp[i].i, i);
        EXPECT_EQ(msp[i].d, i * 0.5);
        EXPECT_EQ(msp[i].c, 'a' + i);
    }
    EXPECT_EQ(cap.take(), "");
    // Whatever the fifteen postfix steps returned has given up its share of the block by now.
    EXPECT_EQ(stateOf(msp).refCnt, 1);
}

TEST(Sptr, AssignmentSharesTheSourceBlock) {
    const char* const words[4] = {"now", "is", "the", "hour"};
    sptr<const char*> source(words, 4);
    sptr<const char*> target(1);
    // Taken once both blocks exist, so the difference after the assignment is just target's old
    // one-element block being freed.
    const int base = RCobj<const char*>::allocBytes;
    target = source;
    EXPECT_EQ(RCobj<const char*>::allocBytes - base, -blockBytes<const char*>(1));
    const State s = stateOf(target);
    EXPECT_EQ(s.top, stateOf(source).top);
    EXPECT_EQ(s.refCnt, 2);
    EXPECT_EQ(std::string(target[3]), "hour");
    const sptr<const char*> copy(target);
    EXPECT_EQ(stateOf(copy).refCnt, 3);
}

TEST(Sptr, MadeFromAPtrOfTheSameBlock) {
    sptr<rec> block(3);
    for (int k = 0; k < 3; ++k) block[k].i = 10 * k;
    // The position comes along with the block: element 1 holds 10 * 1, the 10 expected below.
    sptr<rec> second(block + 1);  // the arithmetic yields ptr<rec>
    EXPECT_EQ(second->i, 10);
    EXPECT_EQ(stateOf(second).refCnt, 2);
    EXPECT_EQ(stateOf(second).top, stateOf(block).top);
    ptr<rec> third = block + 2;
    // The move takes over third's reference instead of adding one: block, second and moved make 3,
    // where a copy would have made 4.
    const sptr<rec> moved(std::move(third));
    EXPECT_EQ(stateOf(moved).index, 2);
    EXPECT_EQ(stateOf(moved).refCnt, 3);
    EXPECT_FALSE(stateOf(third).attached);  // NOLINT(bugprone-use-after-move)
    // Assigning null gives up second's reference, leaving block and moved.
    second = nullptr;
    EXPECT_EQ(stateOf(block).refCnt, 2);
}

TEST(Sptr, DestructionPrintsWhatPtrPrints) {
    TraceOn<rec> on;
    CoutCapture cap;
    {
        sptr<rec> a(2);
        sptr<rec> b(a);
        ptr<rec>* viaBase = new sptr<rec>(b);
        delete viaBase;  // the destructor is virtual
        // a and b still hold the block, so this destructor prints its own line and nothing about
        // the block going.
        EXPECT_EQ(cap.take(), "  0 remaining ptr bytes allocated\n");
    }
    const std::string out = cap.take();
    // The expected line is 34 characters long, newline included. b is destroyed first and prints
    // it; a then drops the last reference, and the block's own message follows somewhere after.
    EXPECT_EQ(out.substr(0, 34), "  0 remaining ptr bytes allocated\n");
    EXPECT_NE(out.find("RCobj committing suicide"), std::string::npos);
}

TEST(Sptr, IndexingAnUnattachedPointerIsOnlyADiagnostic) {
    if (checkedptr::fail_fast) GTEST_SKIP() << "goes on after a violation, which ends a fail-fast build";
    sptr<rec> ps(0);
    CoutCapture cap;
    // Unlike ->, indexing reports and carries on, so the assignment needs somewhere harmless to
    // land.
    ps[0].i = 3;
    EXPECT_EQ(cap.take(), "  dereferencing null pointer\n");
}

// Each bad selection runs in a child process, since it ends the process it happens in. The cases
// cover pointers without a block, positions on either side of one, and a block with no elements
// left, through both const and non-const access.
TEST(SptrDeathTest, SelectionOffTheLiveBlockEndsTheProcess) {
    struct Case {
        const char* what;
        std::function<void()> select;
    };
    const Case cases[] = {
        {"unattached",
         [] {
             sptr<rec> p(0);
             p->i = 1;
         }},
        {"unattached and moved",
         [] {
             sptr<rec> p(0);
             p += 2;
             p->i = 1;
         }},
        {"past the end",
         [] {
             sptr<rec> p(3);
             p += 3;
             p->i = 1;
         }},
        {"before the start",
         [] {
             sptr<rec> p(3);
             --p;
             p->i = 1;
         }},
        {"emptied block",
         [] {
             sptr<rec> p(3);
             // The position stays at 0, but with no elements left even that is off the block.
             p.reSize(0);
             p->i = 1;
         }},
        {"through const, past the end",
         [] {
             sptr<rec> p(3);
             p += 3;
             setThroughConst(p, 1);
         }},
        {"through const, unattached", [] { setThroughConst(sptr<rec>(0), 1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = inChild([&] {
            ptr<int>::traceAlloc = 1;  // would print if anything were destroyed on the way out
            // Its destructor would run if the lambda returned or an exception unwound it, and the
            // trace line would then spoil the exact match on the output.
            ptr<int> witness(1);
            std::cout << "before\n";
            c.select();
            std::cout << "not reached\n";
        });
        EXPECT_TRUE(r.exited);
        EXPECT_EQ(r.status, 1);
        // Compared whole, so a trace line or "not reached" fails the case as surely as a missing
        // message.
        EXPECT_EQ(r.out, "before\nselecting with invalid pointer in operator->()\n");
    }
}

}  // namespace
