// Random operation sequences checked against the model, for three element
// kinds. CHECKEDPTR_MODEL_OPS sets the number of operations per kind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "model.h"

namespace {

long opsPerKind() {
    const char* env = std::getenv("CHECKEDPTR_MODEL_OPS");
    return env ? std::strtol(env, nullptr, 10) : 60000;
}

constexpr int kSequence = 400;  // operations before the pool is torn down and checked

template <class K>
void runModel(std::uint64_t firstSeed) {
    const long total = opsPerKind();
    long done = 0;
    for (std::uint64_t seed = firstSeed; done < total; ++seed) {
        std::mt19937_64 rng(seed);
        auto next = [&rng](int bound) { return static_cast<int>(rng() % static_cast<std::uint64_t>(bound)); };
        model::Harness<K> h;
        for (int n = 0; n < kSequence && done < total; ++n, ++done) {
            const model::Op op = model::decode(next);
            const std::string problem = h.run(op);
            ASSERT_TRUE(problem.empty()) << K::name << ": seed " << seed << ", operation " << n << " ("
                                         << model::describe(op) << "): " << problem;
        }
        const std::string problem = h.finish();
        ASSERT_TRUE(problem.empty()) << K::name << ": seed " << seed << ", teardown: " << problem;
    }
    std::cout << K::name << ": " << done << " operations checked\n";
}

TEST(Model, IntElements) { runModel<model::IntKind>(1000); }
TEST(Model, RecordElements) { runModel<model::RecKind>(2000); }
TEST(Model, PointerElements) { runModel<model::PtrKind>(3000); }

}  // namespace
