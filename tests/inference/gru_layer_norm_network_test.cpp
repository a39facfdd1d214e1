/*
 * Exercises the layer-normalised GRU network directly over its runtime: its tensor set, the rules
 * of reshapeTensor, what a failed frame leaves behind, and the exact output of a hand-built weight
 * file. Networks are built from buildLayerNorm weights through runtimeFor and fed with
 * feedReshaped. stateTensorOf reads the state tensor back between frames.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gru_layer_norm_executable_network.h"
#include "gru_network_test_helpers.h"
#include "gru_test_helpers.h"
#include "murel_assert.h"
#include "murel_exceptions.h"
#include "support/expect_throws.h"

namespace MUREL {
namespace INFER {
namespace testing {
namespace {

using GRU::GruLayerNormExecutableNetwork;
using GRU::GruLayerNormExecutableNetworkRuntime;
using murel_test::expectThrowsWith;

std::shared_ptr<GruLayerNormExecutableNetworkRuntime> runtimeFor(const std::shared_ptr<Weight>& weight) {
    return std::make_shared<GruLayerNormExecutableNetworkRuntime>(weight.get());
}

TEST(GruLayerNormNetworkTest, TensorsAndReshapeRules) {
    auto weight = loadWeight(buildLayerNorm({}));
    GruLayerNormExecutableNetwork network(runtimeFor(weight));
    auto& inputs = network.getInputs();
    auto& outputs = network.getOutputs();
    ASSERT_EQ(inputs.size(), 2u);
    ASSERT_EQ(outputs.size(), 2u);
    EXPECT_EQ(inputs[0].getName(), "Input");
    EXPECT_EQ(inputs[1].getName(), "State");
    EXPECT_EQ(outputs[0].getName(), "Output");
    EXPECT_EQ(outputs[1].getName(), "State");
    // The input starts with a dynamic shape and no buffer, so it must be reshaped before the first
    // write.
    EXPECT_TRUE(inputs[0].isDynamic());
    EXPECT_EQ(inputs[0].data, nullptr);
    EXPECT_EQ(inputs[1].info.shape, (std::vector<int64_t>{1, 3}));
    // The State input and State output share one buffer, so each frame's new state is the next
    // frame's input without a copy.
    EXPECT_EQ(inputs[1].data, outputs[1].data);
    for (const auto* list : {&inputs, &outputs}) {
        for (const Tensor& t : *list) {
            EXPECT_EQ(t.info.precision, TensorPrecision::FP32);
            // The layout value 5 is pinned as a number for every tensor.
            EXPECT_EQ(t.info.layout, 5);
        }
    }

    const std::string onlyInOut = "GruExecutableNetworkBase::reshapeTensor: Only input and output tensors may be reshaped.";
    const std::string badDims = "GruExecutableNetworkBase::reshapeTensor: Invalid reshape dimensions.";
    const std::string notOwn = "GruExecutableNetworkBase::reshapeTensor: Invalid tensor to reshape.";
    // A copy has the same name and shape, so refusing it shows that tensors are matched by
    // identity, not by content.
    const Tensor copy = inputs[0];
    const int64_t big = std::numeric_limits<int64_t>::max();
    struct Case {
        const Tensor* tensor;
        std::vector<int64_t> shape;
        std::string message;
    };
    // Refused here: the State tensor, any rank other than 2, a -1 first dimension next to a fixed
    // second one, and an int64 maximum first dimension.
    const std::vector<Case> refused = {
        {&inputs[1], {1, 3}, onlyInOut},
        {&inputs[0], {1, 2, 3}, badDims},
        {&inputs[0], {2}, badDims},
        {&inputs[0], {-1, 2}, badDims},
        {&inputs[0], {big, 2}, badDims},
        {&copy, {1, 2}, notOwn},
    };
    for (const auto& c : refused) {
        expectThrowsWith<COMMON::TavikInvalidParameterException>([&] { network.reshapeTensor(*c.tensor, c.shape); },
                                                                 c.message);
        // Every refusal leaves the input shape at its initial {1, -1}.
        EXPECT_EQ(inputs[0].info.shape, (std::vector<int64_t>{1, -1}));
    }

    // A fully unknown shape is accepted and already gives the input a buffer.
    network.reshapeTensor(inputs[0], {-1, -1});
    EXPECT_EQ(inputs[0].info.shape, (std::vector<int64_t>{-1, -1}));
    EXPECT_NE(inputs[0].data, nullptr);
    // A shape with zero width is accepted as well.
    network.reshapeTensor(inputs[0], {1, 0});
    // Reshaping "Output" sizes the input buffer too; the output buffer waits for evaluate.
    network.reshapeTensor(outputs[0], {1, 2});
    EXPECT_EQ(outputs[0].info.shape, (std::vector<int64_t>{1, 2}));
    // Writing index 1 checks that the Output reshape to {1, 2} left the input room for two floats.
    static_cast<float*>(inputs[0].data)[1] = 1.0f;  // two writable floats
}

TEST(GruLayerNormNetworkTest, FailuresLeaveNoStaleState) {
    auto weight = loadWeight(buildLayerNorm({}));
    GruLayerNormExecutableNetwork network(runtimeFor(weight));
    feedReshaped(network, {0.3f, -0.2f});
    // The state after one good frame, kept to compare with the state after a failing one.
    const std::vector<float> state = stateTensorOf(network);

    // Three features where two are expected fail the run's dimension assertion, and the state
    // keeps its earlier value.
    expectThrowsWith<COMMON::TavikAssertException>(
        [&] { feedReshaped(network, {0.3f, -0.2f, 0.1f}); },
        "GruLayerNormExecutableNetworkRuntime::run: incorrect input dimensions for gru.");
    EXPECT_EQ(stateTensorOf(network), state);

    // A second block whose two branches differ in shape loads, and fails on its first frame.
    LayerNormShapes mismatch;
    mismatch.mismatchSecondBlock = true;
    auto odd = loadWeight(buildLayerNorm(mismatch));
    GruLayerNormExecutableNetwork oddNetwork(runtimeFor(odd));
    expectThrowsWith<COMMON::TavikAssertException>(
        [&] { feedReshaped(oddNetwork, {0.3f, -0.2f}); },
        "GruLayerNormExecutableNetworkRuntime::run: weight's incorrect dimensions.");
    // The tensors still point at live buffers.
    EXPECT_EQ(oddNetwork.getInputs()[1].data, oddNetwork.getOutputs()[1].data);

    // Layer-norm vectors of the wrong length reach the facade's size check.
    LayerNormShapes shortNorm;
    shortNorm.normLength = 2;
    auto norm = loadWeight(buildLayerNorm(shortNorm));
    GruLayerNormExecutableNetwork normNetwork(runtimeFor(norm));
    // This failure surfaces as an InvalidParameter exception, not as an assertion like the two
    // above.
    EXPECT_THROW(feedReshaped(normNetwork, {0.3f, -0.2f}), COMMON::TavikInvalidParameterException);
}

// One non-linear map and no block: the gates run, the state never changes, and the
// output is sigmoid([r * h, x] . N0 + n0) with h = 0.
TEST(GruLayerNormNetworkTest, SingleMapWithoutBlocks) {
    WeightFileBuilder b;
    b.textRecord("Version", "0.0.6");
    // State width 2 (the gates' columns), two features: [h, x] has 4 values.
    b.key("WeightGRU", 4).matrixValue(4, 2, pattern(8, 1));
    b.vectorRecord("BaesGRU", {0.1f, -0.1f});
    b.key("WeightGRU_reset", 4).matrixValue(4, 2, pattern(8, 2));
    b.vectorRecord("BiasGRU_reset", {0.2f, 0.3f});
    const std::vector<float> n0 = {1, 2, 3, 4};  // 4 x 1
    b.key("WeightNonLinear", 6).i32(1).matrixValue(4, 1, n0);
    b.key("BaesNonLinear", 5).i32(1).vectorValue({-0.5f});
    auto weight = loadWeight(b.data());
    GruLayerNormExecutableNetwork network(runtimeFor(weight));
    const std::vector<float> x = {0.25f, -0.75f};
    // With h = 0, the first two rows of N0 drop out, so only x meets n0[2] = 3 and n0[3] = 4. That
    // gives 0.25 * 3 - 0.75 * 4 - 0.5 = -2.75, and the sigmoid is about 0.060.
    const float expected = 1.0f / (1.0f + std::exp(-(x[0] * 3 + x[1] * 4 - 0.5f)));
    // The second frame checks that nothing carries over: the same output and the same zero state
    // come back.
    for (int frame = 0; frame < 2; ++frame) {
        const std::vector<float> out = feedReshaped(network, x);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_NEAR(out[0], expected, 1e-6f);
        EXPECT_THAT(stateTensorOf(network), ::testing::ElementsAre(0.0f, 0.0f));
    }
}

}  // namespace
}  // namespace testing
}  // namespace INFER
}  // namespace MUREL
