// Eight threads of a program built without CHECKEDPTR_THREADS, each with blocks
// and an element type of its own, as docs/threads.md allows: each makes, copies,
// resizes and disposes blocks, tears down a list deeper than the teardown's
// cap, takes ranges, fails accesses and asks data() for more than a block
// holds, all at once. What they share is the library's own state: the
// quarantine, the violation count, the handler, the lock. Afterwards every
// counter is exact. Built and run under ThreadSanitizer, AddressSanitizer and
// valgrind too, which must find nothing.
//
// plain_threads [rounds]: each thread's rounds (default 2000).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "checkedptr/ptr.h"
#include "checkedptr/range.h"

namespace {

constexpr int kThreads = 8;
constexpr int kFailuresPerRound = 6;

// Called one violation at a time, under the library's lock.
std::uint64_t handled = 0;
void count(const checkedptr::violation&) { ++handled; }

std::string problems;
void check(bool ok, const std::string& what) {
    if (!ok) problems += what + "\n";
}

// One element type per thread: each has its own byte counters and dummies.
template <int K>
struct element {
    int value = K;
    element() = default;
    element(const element&) = default;
    element& operator=(const element&) = default;
    ~element() { value = -1; }  // a destructor: the storage counts its elements
};

// And a list node per thread; a template's member cannot name the template
// while it is incomplete, so each is a class of its own.
#define PLAIN_THREADS_NODE(K) \
    struct node##K {          \
        int value = 0;        \
        sptr<node##K> next;   \
    };
PLAIN_THREADS_NODE(0)
PLAIN_THREADS_NODE(1)
PLAIN_THREADS_NODE(2)
PLAIN_THREADS_NODE(3)
PLAIN_THREADS_NODE(4)
PLAIN_THREADS_NODE(5)
PLAIN_THREADS_NODE(6)
PLAIN_THREADS_NODE(7)
#undef PLAIN_THREADS_NODE
template <int K>
using node = std::tuple_element_t<K, std::tuple<node0, node1, node2, node3, node4, node5, node6, node7>>;

struct outcome {
    long failures = 0;
    long sum = 0;
    std::string problem;
};

template <int K>
void work(int rounds, outcome& out) {
    using E = element<K>;
    const int baseBytes = RCobj<E>::allocBytes;
    long failures = 0;
    for (int r = 0; r < rounds; ++r) {
        ptr<E> p(16);
        for (int i = 0; i < 16; ++i) p[i].value = i + r;
        const ptr<E> copy = p + 3;  // shares the block
        ptr<const E> view = p;
        p.reSize(32);  // copy and view now hold positions in released storage
        for (int i = 0; i < 16; ++i) out.sum += p[i].value;
        out.sum += p[40].value;    // past the end
        out.sum += copy[0].value;  // storage a resize released
        ++failures;
        out.sum += view[0].value;
        failures += 2;

        // The checked delete, then an access through a copy and a second dispose.
        ptr<E> d(8);
        const ptr<E> kept = d;
        checkedptr::dispose(d);
        if (!(d == kept)) out.problem = "dispose changed what a comparison says";
        out.sum += kept[1].value;
        checkedptr::dispose(kept);
        failures += 2;

        // More than the block holds, for a C call: a stand-in, zeroed.
        E* const raw = checkedptr::data(p, 64);
        out.sum += raw[63].value;
        ++failures;

        // A list below the teardown's cap: torn down through the queue.
        sptr<node<K>> head = nullptr;
        for (int i = 0; i < 100; ++i) {
            sptr<node<K>> n = checkedptr::make_sptr<node<K>>();
            n->value = i;
            n->next = head;
            head = n;
        }
        for (const E& e : checkedptr::range(p, 16))
            out.sum += e.value;  // a range's handle, taken and given back
        int listed = 0;
        for (sptr<node<K>> n = head; n; n = n->next) ++listed;
        if (listed != 100) out.problem = "a list lost nodes";
    }
    out.failures = failures;
    if (RCobj<E>::allocBytes != baseBytes)
        out.problem = "RCobj bytes left: " + std::to_string(RCobj<E>::allocBytes);
    if (RCobj<node<K>>::allocBytes != 0) out.problem = "list bytes left";
}

template <int... K>
void runAll(int rounds, std::integer_sequence<int, K...>, outcome (&outs)[kThreads]) {
    std::vector<std::thread> threads;
    (threads.emplace_back([rounds, &outs] { work<K>(rounds, outs[K]); }), ...);
    for (std::thread& t : threads) t.join();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
    if (rounds <= 0) {
        std::puts("plain_threads [rounds]: rounds must be a positive integer");
        return 2;
    }
    checkedptr::set_violation_handler(count);
    outcome outs[kThreads];
    runAll(rounds, std::make_integer_sequence<int, kThreads>{}, outs);
    const auto expected = static_cast<std::uint64_t>(kThreads) * static_cast<std::uint64_t>(rounds) *
                          static_cast<std::uint64_t>(kFailuresPerRound);
    std::uint64_t reported = 0;
    for (const outcome& o : outs) {
        reported += static_cast<std::uint64_t>(o.failures);
        check(o.problem.empty(), o.problem);
    }
    check(reported == expected, "the threads counted " + std::to_string(reported) + " failures");
    check(checkedptr::violation_count() == expected, "violation_count() " +
                                                         std::to_string(checkedptr::violation_count()) +
                                                         ", expected " + std::to_string(expected));
    check(handled == expected, "the handler saw " + std::to_string(handled));
    if (!problems.empty()) {
        std::fputs(problems.c_str(), stdout);
        return 1;
    }
    std::printf("%d threads, %d rounds each, %llu violations\n", kThreads, rounds,
                static_cast<unsigned long long>(expected));
    return 0;
}
