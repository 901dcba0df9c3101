// Fuzz target: the input bytes choose an element kind and then operations, which
// run against the library and the model as in the random model test.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model.h"

namespace {

template <class K>
void replay(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    auto next = [&](int bound) { return at < size ? data[at++] % bound : 0; };
    model::Harness<K> h;
    int n = 0;
    while (at < size) {  // decode() consumes the input
        const model::Op op = model::decode(next, K::kLinks);
        const std::string problem = h.run(op);
        if (!problem.empty()) {
            std::fprintf(stderr, "%s: operation %d (%s): %s\n", K::name, n, model::describe(op).c_str(),
                         problem.c_str());
            std::abort();
        }
        ++n;
    }
    const std::string problem = h.finish();
    if (!problem.empty()) {
        std::fprintf(stderr, "%s: teardown: %s\n", K::name, problem.c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    switch (data[0] % 4) {
        case 0:
            replay<model::IntKind>(data + 1, size - 1);
            break;
        case 1:
            replay<model::RecKind>(data + 1, size - 1);
            break;
        case 2:
            replay<model::PtrKind>(data + 1, size - 1);
            break;
        default:
            replay<model::NodeKind>(data + 1, size - 1);
            break;
    }
    return 0;
}
