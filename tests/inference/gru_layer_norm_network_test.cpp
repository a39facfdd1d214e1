#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gru_layer_norm_executable_network.h"
#include "gru_test_helpers.h"
#include "murel_assert.h"
#include "murel_exceptions.h"

namespace MUREL {
namespace INFER {
namespace testing {
namespace {

using GRU::GruLayerNormExecutableNetwork;
using GRU::GruLayerNormExecutableNetworkRuntime;

constexpr float kTolerance = 2e-5f;

std::shared_ptr<GruLayerNormExecutableNetworkRuntime> runtimeFor(const std::shared_ptr<Weight>& weight) {
    return std::make_shared<GruLayerNormExecutableNetworkRuntime>(weight.get());
}

// Drives one frame as the probability detector does: reshape, write, evaluate, read.
std::vector<float> feed(IExecutableNetwork& network, const std::vector<float>& features) {
    Tensor& in = network.getInputs()[0];
    network.reshapeTensor(in, {1, static_cast<int64_t>(features.size())});
    std::memcpy(network.getInputs()[0].data, features.data(), features.size() * sizeof(float));
    network.evaluate();
    const Tensor& out = network.getOutputs()[0];
    const auto* values = static_cast<const float*>(out.data);
    return std::vector<float>(values, values + out.info.shape[1]);
}

std::vector<float> stateOf(IExecutableNetwork& network) {
    const Tensor& state = network.getOutputs()[1];
    const auto* values = static_cast<const float*>(state.data);
    return std::vector<float>(values, values + state.info.shape[1]);
}

void expectNear(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i], expected[i], kTolerance) << what << " [" << i << "]";
    }
}

template <typename Fn>
std::string assertionOf(Fn&& fn) {
    try {
        fn();
    } catch (const COMMON::TavikAssertException& e) {
        return e.getInfo().expression;
    }
    return "<no assertion>";
}

// "one_block" has two non-linear matrices and one linear one: a single residual block,
// whose linear map reads the state and the features, and the state has the gates' width.
TEST(GruLayerNormNetworkTest, MatchesReferenceAndResetRestarts) {
    for (const std::string stem : {"gru_layer_norm_small", "gru_layer_norm_one_block"}) {
        SCOPED_TRACE(stem);
        auto weight = loadWeight(readDataFile(stem + ".weights"));
        const auto frames = readReference(stem);
        ASSERT_EQ(frames.size(), 6u);
        GruLayerNormExecutableNetwork network(runtimeFor(weight));
        EXPECT_THAT(stateOf(network), ::testing::Each(0.0f));
        for (size_t i = 0; i < frames.size(); ++i) {
            expectNear(feed(network, frames[i].features), frames[i].output, "output " + std::to_string(i));
            expectNear(stateOf(network), frames[i].state, "state " + std::to_string(i));
            // The input tensor is dynamic again and now holds the last block's activation.
            EXPECT_EQ(network.getInputs()[0].info.shape, (std::vector<int64_t>{1, -1}));
            EXPECT_EQ(network.getOutputs()[0].info.shape,
                      (std::vector<int64_t>{1, static_cast<int64_t>(frames[i].output.size())}));
        }
        network.reset();
        EXPECT_THAT(stateOf(network), ::testing::Each(0.0f));
        expectNear(feed(network, frames[0].features), frames[0].output, "after reset");
    }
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
    EXPECT_TRUE(inputs[0].isDynamic());
    EXPECT_EQ(inputs[0].data, nullptr);
    EXPECT_EQ(inputs[1].info.shape, (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(inputs[1].data, outputs[1].data);
    for (const auto* list : {&inputs, &outputs}) {
        for (const Tensor& t : *list) {
            EXPECT_EQ(t.info.precision, TensorPrecision::FP32);
            EXPECT_EQ(t.info.layout, 5);
        }
    }

    const std::string onlyInOut = "GruExecutableNetworkBase::reshapeTensor: Only input and output tensors may be reshaped.";
    const std::string badDims = "GruExecutableNetworkBase::reshapeTensor: Invalid reshape dimensions.";
    const std::string notOwn = "GruExecutableNetworkBase::reshapeTensor: Invalid tensor to reshape.";
    const Tensor copy = inputs[0];
    const int64_t big = std::numeric_limits<int64_t>::max();
    struct Case {
        const Tensor* tensor;
        std::vector<int64_t> shape;
        std::string message;
    };
    const std::vector<Case> refused = {
        {&inputs[1], {1, 3}, onlyInOut},
        {&inputs[0], {1, 2, 3}, badDims},
        {&inputs[0], {2}, badDims},
        {&inputs[0], {-1, 2}, badDims},
        {&inputs[0], {big, 2}, badDims},
        {&copy, {1, 2}, notOwn},
    };
    for (const auto& c : refused) {
        try {
            network.reshapeTensor(*c.tensor, c.shape);
            ADD_FAILURE() << c.message << ": accepted";
        } catch (const COMMON::TavikInvalidParameterException& e) {
            EXPECT_EQ(e.what(), c.message);
        }
        EXPECT_EQ(inputs[0].info.shape, (std::vector<int64_t>{1, -1}));
    }

    network.reshapeTensor(inputs[0], {-1, -1});
    EXPECT_EQ(inputs[0].info.shape, (std::vector<int64_t>{-1, -1}));
    EXPECT_NE(inputs[0].data, nullptr);
    network.reshapeTensor(inputs[0], {1, 0});
    // Reshaping "Output" sizes the input buffer too; the output buffer waits for evaluate.
    network.reshapeTensor(outputs[0], {1, 2});
    EXPECT_EQ(outputs[0].info.shape, (std::vector<int64_t>{1, 2}));
    static_cast<float*>(inputs[0].data)[1] = 1.0f;  // two writable floats
}

TEST(GruLayerNormNetworkTest, FailuresLeaveNoStaleState) {
    auto weight = loadWeight(buildLayerNorm({}));
    GruLayerNormExecutableNetwork network(runtimeFor(weight));
    feed(network, {0.3f, -0.2f});
    const std::vector<float> state = stateOf(network);

    EXPECT_EQ(assertionOf([&] { feed(network, {0.3f, -0.2f, 0.1f}); }),
              "GruLayerNormExecutableNetworkRuntime::run: incorrect input dimensions for gru.");
    EXPECT_EQ(stateOf(network), state);

    // A second block whose two branches differ in shape loads, and fails on its first frame.
    LayerNormShapes mismatch;
    mismatch.mismatchSecondBlock = true;
    auto odd = loadWeight(buildLayerNorm(mismatch));
    GruLayerNormExecutableNetwork oddNetwork(runtimeFor(odd));
    EXPECT_EQ(assertionOf([&] { feed(oddNetwork, {0.3f, -0.2f}); }),
              "GruLayerNormExecutableNetworkRuntime::run: weight's incorrect dimensions.");
    // The tensors still point at live buffers.
    EXPECT_EQ(oddNetwork.getInputs()[1].data, oddNetwork.getOutputs()[1].data);

    // Layer-norm vectors of the wrong length reach the facade's size check.
    LayerNormShapes shortNorm;
    shortNorm.normLength = 2;
    auto norm = loadWeight(buildLayerNorm(shortNorm));
    GruLayerNormExecutableNetwork normNetwork(runtimeFor(norm));
    EXPECT_THROW(feed(normNetwork, {0.3f, -0.2f}), COMMON::TavikInvalidParameterException);
}

TEST(GruLayerNormNetworkTest, UnusableWeightFilesAreRefusedAtConstruction) {
    const std::string sizes = "GruLayerNormExecutableNetworkRuntime::GruLayerNormExecutableNetworkRuntime: wrong weights' sizes.";
    const std::string norms =
        "GruLayerNormExecutableNetworkRuntime::GruLayerNormExecutableNetworkRuntime: wrong layer norm weights' sizes.";
    struct Case {
        const char* name;
        LayerNormShapes shapes;
        std::string message;
    };
    auto with = [](void (*mutate)(LayerNormShapes&)) {
        LayerNormShapes s;
        mutate(s);
        return s;
    };
    const std::vector<Case> cases = {
        {"one linear for three blocks", with([](LayerNormShapes& s) { s.linearCount = 1; }), sizes},
        {"no non-linear", with([](LayerNormShapes& s) { s.K = 0; s.linearCount = 0; }), sizes},
        {"short layer-norm lists", with([](LayerNormShapes& s) { s.normCount = 1; }), norms},
        {"no layer-norm lists", with([](LayerNormShapes& s) { s.normCount = 0; }), norms},
    };
    for (const auto& c : cases) {
        auto weight = loadWeight(buildLayerNorm(c.shapes));
        EXPECT_EQ(assertionOf([&] { GruLayerNormExecutableNetworkRuntime bad(weight.get()); }), c.message) << c.name;
    }

    // Three linear matrices but only the biases of two.
    WeightFileBuilder b;
    b.textRecord("Version", "0.0.6");
    b.key("WeightLinear", 6).i32(2).matrixValue(1, 1, {1}).matrixValue(1, 1, {1});
    b.key("BaesLinear", 5).i32(1).vectorValue({0});
    b.key("WeightNonLinear", 6).i32(1).matrixValue(1, 1, {1});
    b.key("BaesNonLinear", 5).i32(1).vectorValue({0});
    auto weight = loadWeight(b.data());
    EXPECT_EQ(assertionOf([&] { GruLayerNormExecutableNetworkRuntime bad(weight.get()); }),
              "GruExecutableNetworkRuntime: initOperators: weights and biases counts should be the same.");

    EXPECT_EQ(assertionOf([] { GruLayerNormExecutableNetwork orphan(nullptr); }),
              "GruLayerNormExecutableNetwork::GruLayerNormExecutableNetwork: runtimeNetworkPtr is nullptr");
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
    const float expected = 1.0f / (1.0f + std::exp(-(x[0] * 3 + x[1] * 4 - 0.5f)));
    for (int frame = 0; frame < 2; ++frame) {
        const std::vector<float> out = feed(network, x);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_NEAR(out[0], expected, 1e-6f);
        EXPECT_THAT(stateOf(network), ::testing::ElementsAre(0.0f, 0.0f));
    }
}

}  // namespace
}  // namespace testing
}  // namespace INFER
}  // namespace MUREL
