/*
 * Generates weight files whose shapes and list lengths are randomly perturbed, for the mini and
 * the layer-normalised GRU networks. Each file must either be refused, with one of the engine's
 * exception kinds, or evaluate. Shapes wraps a seeded mt19937, so each test sees the same sequence
 * on every run. randomMini and randomLayerNorm usually write the expected shape and only sometimes
 * draw another one. completes sorts the outcomes, and each test counts built networks to show that
 * both outcomes occur.
 */
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "gru_layer_norm_executable_network.h"
#include "gru_mini_executable_network.h"
#include "gru_test_helpers.h"
#include "murel_assert.h"
#include "murel_exceptions.h"

namespace MUREL {
namespace INFER {
namespace testing {
namespace {

// Weight files come from outside. Files of random small shapes and list lengths
// must either be refused or evaluate; any other outcome (a crash, an out-of-bounds
// access under the sanitizers) is a fault.
class Shapes {
public:
    // With the fixed seeds 1 and 2, every run builds the same files.
    explicit Shapes(uint32_t seed) : rng(seed) {}

    // Dimensions run from 1 to 4, so a drawn dimension is never zero.
    size_t dim() { return std::uniform_int_distribution<size_t>(1, 4)(rng); }
    // Returns `usual` nine times in ten; otherwise a count from 0 to usual + 1. For usual = 4 that
    // is anywhere from 0 to 5, so lists can be empty or too long.
    size_t count(size_t usual) { return chance(0.9) ? usual : std::uniform_int_distribution<size_t>(0, usual + 1)(rng); }
    bool chance(double p) { return std::bernoulli_distribution(p)(rng); }

    // Seven times in a hundred the rank changes too, to 1 to 3 dimensions, each from 1 to 4.
    std::vector<uint64_t> tensorShape(std::vector<uint64_t> usual) {
        if (chance(0.93)) {
            return usual;
        }
        std::vector<uint64_t> shape(std::uniform_int_distribution<size_t>(1, 3)(rng));
        for (auto& d : shape) {
            d = dim();
        }
        return shape;
    }

    // Every draw comes from this one generator, so reordering any call changes every file
    // generated after it.
    std::mt19937 rng;
};

size_t product(const std::vector<uint64_t>& shape) {
    size_t n = 1;
    for (auto d : shape) {
        n *= d;
    }
    return n;
}

std::vector<uint8_t> randomMini(Shapes& s) {
    const size_t H = s.dim(), F = s.dim(), H1 = s.dim(), O = s.dim();
    const std::vector<std::vector<uint64_t>> weights = {{H, H + F}, {H1, H}, {H, H1}, {O, H}};
    const std::vector<std::vector<uint64_t>> biases = {{H}, {H1}, {H}, {O}};
    WeightFileBuilder b;
    b.textRecord("Version", "ZNR_0.0.1");
    for (const auto* list : {&weights, &biases}) {
        const size_t n = s.count(4);
        // One loop writes both lists; comparing the pointer picks the key.
        b.key(list == &weights ? "WeightLinear" : "BaesLinear", 8).i32(static_cast<int32_t>(n));
        for (size_t i = 0; i < n; ++i) {
            // A list drawn longer than four reuses the template shapes through i % 4.
            const auto shape = s.tensorShape((*list)[i % 4]);
            b.tensorValue(shape, pattern(product(shape), static_cast<uint32_t>(i)));
        }
    }
    // One file in twenty has no WeightGRU record at all.
    if (s.chance(0.95)) {
        const auto shape = s.tensorShape({H, H + F});
        b.key("WeightGRU", 7).tensorValue(shape, pattern(product(shape), 7));
    }
    const auto shape = s.tensorShape({H});
    b.key("BaesGRU", 7).tensorValue(shape, pattern(product(shape), 8));
    return b.data();
}

std::vector<uint8_t> randomLayerNorm(Shapes& s) {
    const size_t H = s.dim(), F = s.dim(), O = s.dim();
    // K can be 0, which leaves the non-linear list empty.
    const size_t K = s.count(3);
    // The first map usually reads H + F rows and later ones H; one time in ten the row count is
    // replaced by a random dimension.
    auto rows = [&](size_t i) { return s.chance(0.9) ? (i == 0 ? H + F : H) : s.dim(); };
    auto cols = [&](size_t usual) { return s.chance(0.9) ? usual : s.dim(); };
    WeightFileBuilder b;
    b.textRecord("Version", "0.0.6");
    // The K == 0 branch keeps K - 1 from wrapping round as a size_t.
    const size_t linear = s.count(K == 0 ? 0 : K - 1);
    b.key("WeightLinear", 6).i32(static_cast<int32_t>(linear));
    std::vector<size_t> linearCols;
    for (size_t i = 0; i < linear; ++i) {
        const size_t r = rows(i), c = cols(H);
        linearCols.push_back(c);
        b.matrixValue(static_cast<int32_t>(r), static_cast<int32_t>(c), pattern(r * c, 1));
    }
    // The bias count is drawn on its own, so it can differ from the matrix count. Biases beyond
    // the matrices use H as their usual length.
    const size_t linearBiases = s.count(linear);
    b.key("BaesLinear", 5).i32(static_cast<int32_t>(linearBiases));
    for (size_t i = 0; i < linearBiases; ++i) {
        b.vectorValue(pattern(cols(i < linear ? linearCols[i] : H), 2));
    }
    b.key("WeightNonLinear", 6).i32(static_cast<int32_t>(K));
    std::vector<size_t> nonLinearCols;
    for (size_t i = 0; i < K; ++i) {
        const size_t r = rows(i), c = cols(i + 1 == K ? O : H);
        nonLinearCols.push_back(c);
        b.matrixValue(static_cast<int32_t>(r), static_cast<int32_t>(c), pattern(r * c, 3));
    }
    b.key("BaesNonLinear", 5).i32(static_cast<int32_t>(K));
    for (size_t i = 0; i < K; ++i) {
        b.vectorValue(pattern(cols(nonLinearCols[i]), 4));
    }
    // Each of the two GRU matrices is left out in one file in twenty.
    for (const char* key : {"WeightGRU", "WeightGRU_reset"}) {
        if (s.chance(0.95)) {
            const size_t r = rows(0), c = cols(H);
            b.key(key, 4).matrixValue(static_cast<int32_t>(r), static_cast<int32_t>(c), pattern(r * c, 5));
        }
    }
    b.vectorRecord("BaesGRU", pattern(cols(H), 6));
    b.vectorRecord("BiasGRU_reset", pattern(cols(H), 7));
    for (const char* key : {"BiasLinearNorm", "BiasNonLinearNorm", "GainLinearNorm", "GainNonLinearNorm"}) {
        // Each of the four norm lists draws its own length, so their lengths can disagree with one
        // another.
        const size_t n = s.count(K == 0 ? 0 : K - 1);
        b.key(key, 5).i32(static_cast<int32_t>(n));
        for (size_t i = 0; i < n; ++i) {
            b.vectorValue(pattern(cols(H), 8));
        }
    }
    return b.data();
}

// Runs `body`; true when it completed, false when it was refused with one of the
// engine's error kinds. Anything else escapes and fails the test.
template <typename Fn>
bool completes(Fn&& body) {
    // Only these three kinds count as a refusal; any other exception leaves completes and fails
    // the test.
    try {
        body();
        return true;
    } catch (const COMMON::TavikException&) {
    } catch (const COMMON::TavikAssertException&) {
    } catch (const std::logic_error&) {
    }
    return false;
}

TEST(GruWeightShapesTest, RandomMiniFilesAreRefusedOrEvaluate) {
    Shapes shapes(1);
    int built = 0;
    for (int trial = 0; trial < 400; ++trial) {
        // Loading is outside completes, so every generated file must at least parse; only building
        // the runtime may refuse it.
        auto weight = loadWeight(randomMini(shapes));
        std::shared_ptr<GRU::MINI::GruMiniExecutableNetworkRuntime> runtime;
        if (!completes([&] { runtime = std::make_shared<GRU::MINI::GruMiniExecutableNetworkRuntime>(weight.get()); })) {
            continue;
        }
        ++built;
        GRU::GruMiniExecutableNetwork network(runtime);
        // The runtime's input size includes its state, so the feature count is whatever lies
        // beyond the state.
        const size_t F = runtime->inputSize() - runtime->stateSize();
        const std::vector<float> features = pattern(F, static_cast<uint32_t>(trial));
        // Two frames, so the second evaluation starts from the state the first one left.
        for (int frame = 0; frame < 2; ++frame) {
            std::memcpy(network.getInputs()[0].data, features.data(), F * sizeof(float));
            network.evaluate();  // a file that loads must evaluate
        }
    }
    // Both outcomes were exercised.
    EXPECT_GT(built, 50);
    EXPECT_LT(built, 400);
}

TEST(GruWeightShapesTest, RandomLayerNormFilesAreRefusedOrEvaluate) {
    Shapes shapes(2);
    int built = 0, evaluated = 0;
    for (int trial = 0; trial < 400; ++trial) {
        auto weight = loadWeight(randomLayerNorm(shapes));
        std::shared_ptr<GRU::GruLayerNormExecutableNetworkRuntime> runtime;
        if (!completes([&] { runtime = std::make_shared<GRU::GruLayerNormExecutableNetworkRuntime>(weight.get()); })) {
            continue;
        }
        ++built;
        GRU::GruLayerNormExecutableNetwork network(runtime);
        // Feature counts from 0 to 5 are tried, most of them wrong for the file; each is counted
        // only if reshape and evaluate both complete.
        for (size_t F = 0; F < 6; ++F) {
            const std::vector<float> features = pattern(F, static_cast<uint32_t>(trial));
            evaluated += completes([&] {
                network.reshapeTensor(network.getInputs()[0], {1, static_cast<int64_t>(F)});
                // With no features there is nothing to copy.
                if (F > 0) {
                    std::memcpy(network.getInputs()[0].data, features.data(), F * sizeof(float));
                }
                network.evaluate();
                // The tensors describe live buffers of the lengths they report.
                const Tensor& out = network.getOutputs()[0];
                // Reading through volatile keeps the load of the last reported element from being
                // optimised away, so the sanitizers check it.
                volatile float last = static_cast<const float*>(out.data)[out.info.shape[1] - 1];
                (void)last;
            });
        }
    }
    // At least 20 evaluations must succeed overall, so refusals alone cannot pass the test.
    EXPECT_GT(built, 50);
    EXPECT_GT(evaluated, 20);
}

}  // namespace
}  // namespace testing
}  // namespace INFER
}  // namespace MUREL
