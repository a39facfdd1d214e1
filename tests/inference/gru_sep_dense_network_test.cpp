/*
 * Tests GruSepDenseExecutableNetwork, whose weight file holds two sets of maps per block (keys
 * ending in 1 and 2) and a final map under "Wlast" and "Blast". The first test builds such a file
 * from a layer-normalised one: it copies that file's maps into the first set and makes every
 * second-set map an identity with a zero bias. It then checks output and state frame by frame
 * against GruLayerNormExecutableNetwork within 1e-6. The second test checks that input with the
 * wrong feature count raises an assertion and leaves the recurrent state as it was.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gru_layer_norm_executable_network.h"
#include "gru_network_test_helpers.h"
#include "gru_sep_dense_executable_network.h"
#include "gru_test_helpers.h"
#include "murel_assert.h"
#include "murel_exceptions.h"
#include "weight_file_builder.h"
#include "support/expect_throws.h"

namespace MUREL {
namespace INFER {
namespace testing {
namespace {

using murel_test::expectThrowsWith;

using GRU::GruSepDenseExecutableNetwork;
using GRU::GruSepDenseExecutableNetworkRuntime;

// Only the raw pointer is passed on, so each test keeps its weight's shared_ptr alive for as long
// as the network is used.
std::shared_ptr<GruSepDenseExecutableNetworkRuntime> runtimeFor(const std::shared_ptr<Weight>& weight) {
    return std::make_shared<GruSepDenseExecutableNetworkRuntime>(weight.get());
}

// With every second map the identity and its bias zero, the network is the
// layer-normalised one over the first maps, its last non-linear map moved to "Wlast".
TEST(GruSepDenseNetworkTest, IdentitySecondMapsComputeTheLayerNormNetwork) {
    const LayerNormShapes shapes;  // 2 blocks and an output map
    auto layerNorm = loadWeight(buildLayerNorm(shapes));
    const auto& records = layerNorm->records;
    using Matrices = std::vector<Containers::Matrix>;
    using Vectors = std::vector<std::vector<float>>;
    // These keys and types are the ones buildLayerNorm writes; getReference reads a record as the
    // named type.
    const auto& L = records.getReference<Matrices>("WeightLinear");
    const auto& l = records.getReference<Vectors>("BaesLinear");
    const auto& N = records.getReference<Matrices>("WeightNonLinear");
    const auto& n = records.getReference<Vectors>("BaesNonLinear");
    const size_t H = shapes.H;
    // The last non-linear map is the output map, so it is not a block. With the default K = 3
    // there are three non-linear maps and blocks = 2, which also equals the default linearCount.
    const size_t blocks = N.size() - 1;

    // An H x H identity stored row by row; for H = 3 the ones sit at indices 0, 4 and 8.
    std::vector<float> identity(H * H, 0.0f);
    for (size_t i = 0; i < H; ++i) {
        identity[i * H + i] = 1.0f;
    }
    const std::vector<float> zeros(H, 0.0f);
    // Copies a Matrix's row count, column count and flat values into the builder unchanged.
    auto matrix = [](WeightFileBuilder& b, const Containers::Matrix& m) {
        b.matrixValue(static_cast<int32_t>(m.rowSize()), static_cast<int32_t>(m.colSize()),
                      std::vector<float>(m.data(), m.data() + m.size()));
    };
    // Writes a list of `blocks` identity matrices and a list of the same number of zero biases, so
    // each second map passes its input through.
    auto identities = [&](WeightFileBuilder& b, const std::string& weights, const std::string& biases) {
        b.key(weights, 6).i32(static_cast<int32_t>(blocks));
        for (size_t i = 0; i < blocks; ++i) {
            b.matrixValue(static_cast<int32_t>(H), static_cast<int32_t>(H), identity);
        }
        b.key(biases, 5).i32(static_cast<int32_t>(blocks));
        for (size_t i = 0; i < blocks; ++i) {
            b.vectorValue(zeros);
        }
    };
    // Copies only the first `blocks` entries. For the non-linear list this leaves out the output
    // map, which is written separately as Wlast and Blast.
    auto firstMaps = [&](WeightFileBuilder& b, const std::string& weights, const Matrices& m,
                         const std::string& biases, const Vectors& v) {
        b.key(weights, 6).i32(static_cast<int32_t>(blocks));
        for (size_t i = 0; i < blocks; ++i) {
            matrix(b, m[i]);
        }
        b.key(biases, 5).i32(static_cast<int32_t>(blocks));
        for (size_t i = 0; i < blocks; ++i) {
            b.vectorValue(v[i]);
        }
    };
    WeightFileBuilder b;
    b.textRecord("Version", "0.0.7");
    firstMaps(b, "WeightLinears1", L, "BiasLinears1", l);
    firstMaps(b, "WeightNonLinears1", N, "BiasNonLinears1", n);
    // The first-set GRU weight and bias are the reference file's own; the second set gets the
    // identity and zeros below.
    matrix(b.key("WeightGRUs1", 4), records.getReference<Containers::Matrix>("WeightGRU"));
    b.vectorRecord("BiasGRUs1", records.getReference<std::vector<float>>("BaesGRU"));
    identities(b, "WeightLinears2", "BiasLinears2");
    identities(b, "WeightNonLinears2", "BiasNonLinears2");
    b.key("WeightGRUs2", 4).matrixValue(static_cast<int32_t>(H), static_cast<int32_t>(H), identity);
    b.vectorRecord("BiasGRUs2", zeros);
    // The layer-norm biases and gains are copied with their own counts and values unchanged.
    for (const char* key : {"BiasLinearNorm", "BiasNonLinearNorm", "GainLinearNorm", "GainNonLinearNorm"}) {
        const auto& list = records.getReference<Vectors>(key);
        b.key(key, 5).i32(static_cast<int32_t>(list.size()));
        for (const auto& v : list) {
            b.vectorValue(v);
        }
    }
    matrix(b.key("WeightGRU_resets1", 4), records.getReference<Containers::Matrix>("WeightGRU_reset"));
    b.vectorRecord("BiasGRU_resets1", records.getReference<std::vector<float>>("BiasGRU_reset"));
    b.key("WeightGRU_resets2", 4).matrixValue(static_cast<int32_t>(H), static_cast<int32_t>(H), identity);
    b.vectorRecord("BiasGRU_resets2", zeros);
    // N.back() is the H x O output map of the reference network.
    matrix(b.key("Wlast", 4), N.back());
    b.vectorRecord("Blast", n.back());
    auto sepDense = loadWeight(b.data());

    GRU::GruLayerNormExecutableNetwork reference(
        std::make_shared<GRU::GruLayerNormExecutableNetworkRuntime>(layerNorm.get()));
    GruSepDenseExecutableNetwork network(runtimeFor(sepDense));
    // Four frames with seeds 700 to 703, so the state carried from frame to frame is compared as
    // well as each output.
    for (uint32_t frame = 0; frame < 4; ++frame) {
        const std::vector<float> x = pattern(shapes.F, 700 + frame);
        expectClose(feedReshaped(network, x), feedReshaped(reference, x), "output " + std::to_string(frame), 1e-6f);
        expectClose(stateTensorOf(network), stateTensorOf(reference), "state " + std::to_string(frame), 1e-6f);
    }
}

// The default sep-dense file takes two features per frame, so the first feed succeeds.
TEST(GruSepDenseNetworkTest, WrongFeatureCountKeepsTheState) {
    auto weight = loadWeight(buildSepDense({}));
    GruSepDenseExecutableNetwork network(runtimeFor(weight));
    feedReshaped(network, {0.3f, -0.2f});
    // The snapshot is taken after a successful frame, so it is a state the network has actually
    // produced.
    const std::vector<float> state = stateTensorOf(network);
    expectThrowsWith<COMMON::TavikAssertException>(
        [&] { feedReshaped(network, {0.3f, -0.2f, 0.1f}); },
        "GruSepDenseExecutableNetworkRuntime::run: incorrect input dimensions.");
    // The refused frame must not have touched the state.
    EXPECT_EQ(stateTensorOf(network), state);
}

}  // namespace
}  // namespace testing
}  // namespace INFER
}  // namespace MUREL
