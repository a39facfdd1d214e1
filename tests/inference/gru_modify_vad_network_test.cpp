/*
 * Tests the GRU modify VAD network, which takes 244 features of fixed size and keeps a separate
 * state tensor. Weights come from `buildModify` on `vadShapes()` or variants of it, and
 * `runtimeFor` wraps the raw weight pointer. The tests check the names, shapes, layouts and shared
 * buffers of the two inputs and two outputs, that reshape, reset and null construction are
 * refused, that a file with one linear map keeps a zero state and repeats its output, and that
 * frames which fail inside the run leave the input at its full size and the tensors aliased, so
 * that a second frame fails the same way.
 */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gru_modify_vad_executable_network.h"
#include "gru_network_test_helpers.h"
#include "gru_test_helpers.h"
#include "murel_assert.h"
#include "murel_exceptions.h"
#include "support/expect_throws.h"

namespace MUREL {
namespace INFER {
namespace testing {
namespace {

using GRU::GruModifyVadExecutableNetwork;
using GRU::GruModifyVadExecutableNetworkRuntime;
using murel_test::expectThrowsWith;

std::shared_ptr<GruModifyVadExecutableNetworkRuntime> runtimeFor(const std::shared_ptr<Weight>& weight) {
    return std::make_shared<GruModifyVadExecutableNetworkRuntime>(weight.get());
}

TEST(GruModifyVadNetworkTest, TensorsAndRefusedOperations) {
    // `vadShapes()` gives a state of 3 and 244 features, with linear widths 3, 3 and 1.
    auto weight = loadWeight(buildModify(vadShapes()));
    GruModifyVadExecutableNetwork network(runtimeFor(weight));
    auto& inputs = network.getInputs();
    auto& outputs = network.getOutputs();
    ASSERT_EQ(inputs.size(), 2u);
    ASSERT_EQ(outputs.size(), 2u);
    struct Expected {
        const Tensor* tensor;
        const char* name;
        std::vector<int64_t> shape;
        int32_t layout;
    };
    // The output is a single value with its own layout code; both state tensors are 1 by 3.
    const std::vector<Expected> expected = {
        {&inputs[0], "Input", {1, 244}, 5},
        {&inputs[1], "State", {1, 3}, 5},
        {&outputs[0], "Output", {1}, 7},
        {&outputs[1], "State", {1, 3}, 5},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(e.tensor->getName(), e.name);
        EXPECT_EQ(e.tensor->info.shape, e.shape) << e.name;
        EXPECT_EQ(e.tensor->info.layout, e.layout) << e.name;
        EXPECT_EQ(e.tensor->info.precision, TensorPrecision::FP32) << e.name;
        EXPECT_NE(e.tensor->data, nullptr) << e.name;
    }
    // Input 0 and output 0 share one buffer, as do the two state tensors.
    EXPECT_EQ(inputs[0].data, outputs[0].data);
    EXPECT_EQ(inputs[1].data, outputs[1].data);

    // Reshape is refused for the input, the output and the incoming state with the same message.
    for (const Tensor* t : {&inputs[0], &outputs[0], &inputs[1]}) {
        expectThrowsWith<COMMON::TavikInvalidParameterException>(
            [&] { network.reshapeTensor(*t, {1, 10}); },
            "GruModifyVadExecutableNetwork::reshapeTensor: Reshape not supported for vad");
    }
    expectThrowsWith<COMMON::TavikRuntimeErrorException>([&] { network.reset(); },
                                                         "GruModifyVadExecutableNetwork::reset: Not implemented");
    expectThrowsWith<COMMON::TavikAssertException>(
        [] { GruModifyVadExecutableNetwork orphan(nullptr); },
        "GruModifyVadExecutableNetwork::GruModifyVadExecutableNetwork: runtimeNetworkPtr is nullptr.");
}

// One linear map and no block: the state keeps the gate's width and stays zero.
TEST(GruModifyVadNetworkTest, OneLinearMapWithoutBlocks) {
    ModifyShapes single = vadShapes();
    // A single linear map of width 1 means no block runs, so only the last map produces the
    // output.
    single.linearCols = {1};
    single.nonLinearCols = {3, 3};
    auto weight = loadWeight(buildModify(single));
    GruModifyVadExecutableNetwork network(runtimeFor(weight));
    const std::vector<float> features = pattern(kVadFeatures, 5);
    const std::vector<float> first = feedFixed(network, features);
    // With the state never changing, the same features give the same output on the second frame.
    EXPECT_EQ(feedFixed(network, features), first);
    EXPECT_THAT(stateTensorOf(network), ::testing::Each(0.0f));
}

// A failed frame leaves the working vector behind at whatever length it had; the
// input is put back to 244 floats so that the next frame's write stays inside it.
TEST(GruModifyVadNetworkTest, FailedFramesKeepTheInputWritable) {
    struct Case {
        const char* name;
        ModifyShapes shapes;
        std::string message;
        bool stateUpdated;
    };
    // A last linear map of width 2 gives two outputs where the run expects one; the blocks have
    // already updated the state by then.
    ModifyShapes twoOutputs = vadShapes();
    twoOutputs.linearCols = {3, 3, 2};
    ModifyShapes otherFeatures = vadShapes();
    // The model is built for 10 features, but the network always writes 244, so the input check
    // fails before the state is touched.
    otherFeatures.F = 10;
    const std::vector<Case> cases = {
        {"two outputs", twoOutputs, "GruModifyVadExecutableNetworkRuntime::run: incorrect size.", true},
        {"model of 10 features", otherFeatures, "GruModifyVadExecutableNetworkRuntime::run: incorrect input dimensions.",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto weight = loadWeight(buildModify(c.shapes));
        GruModifyVadExecutableNetwork network(runtimeFor(weight));
        // A second frame must fail with the same message, which it can only do if the first
        // failure restored the input to 244 floats.
        for (uint32_t frame = 0; frame < 2; ++frame) {
            expectThrowsWith<COMMON::TavikAssertException>([&] { feedFixed(network, pattern(kVadFeatures, frame)); },
                                                           c.message);
            // The input shape is back to the full feature count after the throw.
            EXPECT_EQ(network.getInputs()[0].info.shape, (std::vector<int64_t>{1, static_cast<int64_t>(kVadFeatures)}));
            EXPECT_EQ(network.getOutputs()[0].data, network.getInputs()[0].data);
            EXPECT_EQ(network.getInputs()[1].data, network.getOutputs()[1].data);
        }
        const std::vector<float> state = stateTensorOf(network);
        EXPECT_EQ(std::any_of(state.begin(), state.end(), [](float v) { return v != 0.0f; }), c.stateUpdated)
            << c.name;
    }
}

}  // namespace
}  // namespace testing
}  // namespace INFER
}  // namespace MUREL
