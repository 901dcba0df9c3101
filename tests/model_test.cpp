// Random operation sequences checked against the model, for four element
// kinds. CHECKEDPTR_MODEL_OPS sets the number of operations per kind.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

#include "model.h"

namespace {

// CHECKEDPTR_MODEL_OPS: a positive decimal integer, or unset for the default.
// Anything else (empty, "abc", "5x", 0) is refused, as the library refuses its
// own settings, instead of quietly running some other number of operations.
long opsPerKind() {
    const char* const env = std::getenv("CHECKEDPTR_MODEL_OPS");
    if (!env) return 60000;
    const std::string_view value = env;
    long n = 0;
    const auto [stop, error] = std::from_chars(value.data(), value.data() + value.size(), n);
    if (error != std::errc{} || stop != value.data() + value.size() || n <= 0) {
        std::cout << "CHECKEDPTR_MODEL_OPS=" << value << " is not a positive integer" << std::endl;
        std::exit(1);
    }
    return n;
}

constexpr int kSequence = 400;  // operations before the pool is torn down and checked

template <class K>
void runModel(std::uint64_t firstSeed) {
    const long total = opsPerKind();
    long done = 0;
    model::Stats through;
    for (std::uint64_t seed = firstSeed; done < total; ++seed) {
        std::mt19937_64 rng(seed);
        auto next = [&rng](int bound) { return static_cast<int>(rng() % static_cast<std::uint64_t>(bound)); };
        model::Harness<K> h;
        for (int n = 0; n < kSequence && done < total; ++n, ++done) {
            const model::Op op = model::decode(next, K::kLinks);
            const std::string problem = h.run(op);
            ASSERT_TRUE(problem.empty()) << K::name << ": seed " << seed << ", operation " << n << " ("
                                         << model::describe(op) << "): " << problem;
        }
        const std::string problem = h.finish();
        ASSERT_TRUE(problem.empty()) << K::name << ": seed " << seed << ", teardown: " << problem;
        through.stored += h.stats().stored;
        through.resizes += h.stats().resizes;
        through.own += h.stats().own;
        through.thrown += h.stats().thrown;
        through.disposed += h.stats().disposed;
        through.viewReads += h.stats().viewReads;
    }
    std::cout << K::name << ": " << done << " operations checked, " << through.disposed
              << " blocks disposed, " << through.viewReads << " reads through views";
    if (done >= 10000) {
        EXPECT_GT(through.disposed, 0);
        EXPECT_GT(through.viewReads, 0);
    }
    if constexpr (K::kLinks) {
        std::cout << ", " << through.stored << " through stored pointers ("
                  << (done ? 100 * through.stored / done : 0) << "%; " << through.resizes << " resizes, "
                  << through.own << " of the block holding the pointer), " << through.thrown
                  << " element copies thrown";
        // A long run that no longer reaches these situations checks nothing new.
        if (done >= 10000) {
            EXPECT_GT(through.own, 0);
            EXPECT_GT(through.thrown, 0);
        }
    }
    std::cout << "\n";
}

TEST(Model, IntElements) { runModel<model::IntKind>(1000); }
TEST(Model, RecordElements) { runModel<model::RecKind>(2000); }
TEST(Model, PointerElements) { runModel<model::PtrKind>(3000); }
TEST(Model, NodeElements) { runModel<model::NodeKind>(4000); }

}  // namespace
