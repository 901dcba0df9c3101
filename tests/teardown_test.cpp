// Destroying structures of any length: lists, rings broken by hand, deep trees,
// released by destruction, assignment or a resize, on an 8 MiB stack, with the
// byte counters exact afterwards; shallow structures go in their usual order.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEARDOWN_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define TEARDOWN_SANITIZED 1
#endif
#if defined(TEARDOWN_SANITIZED)
constexpr int kNodes = 1'000'000;  // the sanitizers' frames are larger and slower
#else
constexpr int kNodes = 10'000'000;
#endif

// Runs body on a thread with an 8 MiB stack, whatever the test runner has.
void onEightMiBStack(const std::function<void()>& body) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, std::size_t{8} << 20), 0);
    pthread_t thread;
    auto run = [](void* f) -> void* {
        (*static_cast<const std::function<void()>*>(f))();
        return nullptr;
    };
    std::function<void()> f = body;
    ASSERT_EQ(pthread_create(&thread, &attr, run, &f), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
}

// Counts its lives, so that a node destroyed twice or never shows.
struct Life {
    static inline long live = 0;
    Life() noexcept { ++live; }
    Life(const Life&) noexcept { ++live; }
    Life& operator=(const Life&) = default;
    ~Life() { --live; }
};

struct Link {
    Life life;
    sptr<Link> next;
};

// A list of n nodes, the first one first.
sptr<Link> chain(int n) {
    sptr<Link> head = nullptr;
    for (int i = 0; i < n; ++i) {
        sptr<Link> node(1);
        node->next = std::move(head);
        head = std::move(node);
    }
    return head;
}

struct Release {
    const char* name;
    void (*let)(sptr<Link>& head);  // lets go of the list head holds
};

TEST(Teardown, ListsOfAnyLengthGo) {
    const Release releases[] = {
        {"destroyed", [](sptr<Link>& head) { sptr<Link>(std::move(head)); }},
        {"assigned null", [](sptr<Link>& head) { head = nullptr; }},
        {"assigned another", [](sptr<Link>& head) { head = sptr<Link>(1); }},
        {"moved onto", [](sptr<Link>& head) { head = sptr<Link>(nullptr); }},
        {"resized away",
         [](sptr<Link>& head) {
             // The list hangs off an element of another block, which a resize destroys.
             sptr<Link> holder(1);
             holder->next = std::move(head);
             holder.reSize(0);
         }},
        {"ring broken by hand",
         [](sptr<Link>& head) {
             sptr<Link> last = head;
             while (last->next) last = last->next;
             last->next = head;  // a ring, which no release alone would free
             last = nullptr;
             sptr<Link> keep = head;
             head = nullptr;
             keep->next = nullptr;  // the break releases all but keep's node
             keep = nullptr;
         }},
    };
    for (const Release& r : releases) {
        SCOPED_TRACE(r.name);
        const int bytes = RCobj<Link>::allocBytes;
        const long live = Life::live;
        onEightMiBStack([&] {
            sptr<Link> head = chain(kNodes);
            EXPECT_EQ(RCobj<Link>::allocBytes, bytes + kNodes * testing_support::blockBytes<Link>(1));
            r.let(head);
            head = nullptr;
        });
        EXPECT_EQ(RCobj<Link>::allocBytes, bytes);
        EXPECT_EQ(Life::live, live);
    }
}

// The port of ~Node() { delete next; }: each node releases the next one's
// storage from its own destructor, through dispose or reSize(0), inside the
// resize that destroys it.
struct Owning {
    static inline int how = 0;  // 0 dispose(next), 1 next.reSize(0), 2 dispose of a const next
    Life life;
    sptr<Owning> next;
    Owning() = default;
    Owning(const Owning&) = default;
    Owning& operator=(const Owning&) = default;
    ~Owning() {
        if (!next) return;
        if (how == 0)
            checkedptr::dispose(next);
        else if (how == 1)
            next.reSize(0);
        else
            checkedptr::dispose(std::as_const(next));
    }
};

void disposeAList(int how, const char* name) {
    SCOPED_TRACE(name);
    Owning::how = how;
    constexpr int n = 1'000'000;
    const int bytes = RCobj<Owning>::allocBytes;
    const long live = Life::live;
    const std::uint64_t violations = checkedptr::violation_count();
    onEightMiBStack([&] {
        sptr<Owning> head = nullptr;
        for (int i = 0; i < n; ++i) {
            sptr<Owning> node(1);
            node->next = std::move(head);
            head = std::move(node);
        }
        EXPECT_EQ(Life::live, live + n);
        checkedptr::dispose(head);    // delete head;
        EXPECT_EQ(Life::live, live);  // every node gone before dispose returned
        head = nullptr;
    });
    EXPECT_EQ(RCobj<Owning>::allocBytes, bytes);
    EXPECT_EQ(Life::live, live);
    EXPECT_EQ(checkedptr::violation_count(), violations);
}

TEST(Teardown, ListsWhoseNodesDisposeOfTheNextGo) {
    disposeAList(0, "dispose(next)");
    disposeAList(1, "next.reSize(0)");
    disposeAList(2, "dispose through a const next");
}

struct Tree {
    Life life;
    sptr<Tree> left, right;
};

TEST(Teardown, DeepTreesGo) {
    const int bytes = RCobj<Tree>::allocBytes;
    const long live = Life::live;
    const int levels = kNodes / 2;
    onEightMiBStack([&] {
        // Each level a node with a leaf on the right and the rest on the left,
        // and a second block of two leaves on the right every 1000 levels.
        sptr<Tree> root = nullptr;
        for (int i = 0; i < levels; ++i) {
            sptr<Tree> node(1);
            node->left = std::move(root);
            node->right = sptr<Tree>(i % 1000 == 0 ? 2 : 1);
            root = std::move(node);
        }
        root = nullptr;
    });
    EXPECT_EQ(RCobj<Tree>::allocBytes, bytes);
    EXPECT_EQ(Life::live, live);
}

// Notes its number when destroyed, after the rest of the list it holds.
struct Step {
    std::vector<int>* log = nullptr;
    int id = 0;
    Step() = default;
    Step(const Step&) = default;
    Step& operator=(const Step&) = default;
    ~Step() {
        if (log) log->push_back(id);
    }
};
struct Ordered {
    Step step;  // destroyed after next
    sptr<Ordered> next;
};

std::vector<int> destructionOrder(int n) {
    std::vector<int> log;
    {
        sptr<Ordered> head = nullptr;
        for (int i = n - 1; i >= 0; --i) {
            sptr<Ordered> node(1);
            node->step.log = &log;
            node->step.id = i;
            node->next = std::move(head);
            head = std::move(node);
        }
    }
    return log;
}

TEST(Teardown, ShallowListsGoInTheUsualOrder) {
    // Up to 64 blocks deep, each node's elements go from within the release of
    // the node before: the last node first.
    for (const int n : {1, 2, 63, 64}) {
        SCOPED_TRACE(n);
        std::vector<int> expected;
        for (int i = n - 1; i >= 0; --i) expected.push_back(i);
        EXPECT_EQ(destructionOrder(n), expected);
    }
    // Deeper, the order differs, but every node goes exactly once.
    for (const int n : {65, 1000}) {
        SCOPED_TRACE(n);
        std::vector<int> order = destructionOrder(n);
        std::vector<bool> seen(static_cast<std::size_t>(n));
        ASSERT_EQ(order.size(), static_cast<std::size_t>(n));
        for (const int id : order) {
            ASSERT_FALSE(seen[static_cast<std::size_t>(id)]) << id;
            seen[static_cast<std::size_t>(id)] = true;
        }
        for (int i = 63; i >= 0; --i)
            EXPECT_EQ(order[static_cast<std::size_t>(63 - i)], i) << "the first 64 as usual";
    }
}

TEST(Teardown, TraceLinesOfADeepListComeAtTheRelease) {
    // Every block's trace lines are written as its last reference goes, whatever
    // its depth: one pair per node, with the counter falling node by node.
    const int n = 200;
    sptr<Link> head = chain(n);
    const int bytes = RCobj<Link>::allocBytes;
    std::string trace;
    {
        testing_support::CoutCapture cap;
        const testing_support::TraceOn<Link> on;
        RCobj<Link>::traceAlloc = 1;
        ptr<Link>::traceAlloc = 0;
        head = nullptr;
        trace = cap.take();
    }
    std::string expected;
    int left = bytes;
    for (int i = 0; i < n; ++i) {
        left -= static_cast<int>(sizeof(RCobj<Link>));
        expected +=
            "\n  RCobj committing suicide\n  " + std::to_string(left) + " remaining RCobj bytes allocated\n";
        left -= static_cast<int>(sizeof(Link));
        expected += "  " + std::to_string(left) + " remaining RCobj bytes allocated\n";
    }
    EXPECT_EQ(trace, expected);
}

}  // namespace
