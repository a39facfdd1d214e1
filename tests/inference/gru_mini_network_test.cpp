/*
 * Tests the production GRU mini network and its runtime on a small reference weight file and on
 * shapes built in the test. The network exposes one input of state plus features and one output,
 * and the helpers feed features into it and read back the output or the state stored just ahead of
 * the features. The tests check fixed, non-dynamic tensor shapes, that the state moves between
 * frames, that the allocating and workspace run overloads give identical results, that a short
 * input is refused before anything is written, and that reshape, reset and null construction are
 * refused.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gru_mini_executable_network.h"
#include "gru_network_test_helpers.h"
#include "gru_test_helpers.h"
#include "murel_assert.h"
#include "murel_exceptions.h"
#include "support/expect_throws.h"

namespace MUREL {
namespace INFER {
namespace testing {
namespace {

using GRU::GruMiniExecutableNetwork;
using GRU::MINI::GruMiniExecutableNetworkRuntime;
using GRU::MINI::GruMiniWorkspace;
using murel_test::expectThrowsWith;

struct MiniFixture {
    // Declared before `runtime`, so the weight is loaded before the runtime receives its raw
    // pointer.
    std::shared_ptr<Weight> weight = loadWeight(readDataFile("gru_mini_small.weights"));
    std::vector<ReferenceFrame> frames = readReference("gru_mini_small");
    std::shared_ptr<GruMiniExecutableNetworkRuntime> runtime =
        std::make_shared<GruMiniExecutableNetworkRuntime>(weight.get());
};

TEST(GruMiniNetworkTest, TensorsDescribeStateAndFeatures) {
    MiniFixture f;
    GruMiniExecutableNetwork network(f.runtime);
    const size_t H = f.runtime->stateSize();
    const size_t F = f.frames[0].features.size();
    const size_t O = f.frames[0].output.size();
    ASSERT_EQ(network.getInputs().size(), 1u);
    ASSERT_EQ(network.getOutputs().size(), 1u);
    const Tensor& in = network.getInputs()[0];
    const Tensor& out = network.getOutputs()[0];
    EXPECT_EQ(in.getName(), "Input");
    EXPECT_EQ(in.info.shape, (std::vector<int64_t>{1, static_cast<int64_t>(H + F)}));
    EXPECT_EQ(out.getName(), "Output");
    EXPECT_EQ(out.info.shape, (std::vector<int64_t>{1, static_cast<int64_t>(O)}));
    for (const Tensor* t : {&in, &out}) {
        EXPECT_EQ(t->info.precision, TensorPrecision::FP32);
        EXPECT_EQ(t->info.layout, 5);
        // The mini network's tensors are fixed in size, which is also why reshape is refused
        // below.
        EXPECT_FALSE(t->isDynamic());
    }
    // A new network starts with an all-zero state in the H floats before the features.
    EXPECT_THAT(stateBeforeFeatures(network, H), ::testing::Each(0.0f));

    // Same features twice: the state has moved on, so the output differs.
    const std::vector<float> first = feedFixed(network, f.frames[0].features);
    EXPECT_NE(feedFixed(network, f.frames[0].features), first);
}

TEST(GruMiniNetworkTest, ModuleForwardMatchesBufferStepExactly) {
    MiniFixture f;
    GruMiniExecutableNetworkRuntime& runtime = *f.runtime;
    const size_t H = runtime.stateSize();
    BLAS::Tensor viaForward;
    viaForward.resize({runtime.inputSize()});
    BLAS::Tensor viaStep(viaForward);
    BLAS::Tensor out;
    out.resize({runtime.outputSize()});
    // One workspace is reused across all frames, so results must not depend on what a previous
    // frame left in it.
    GruMiniWorkspace workspace;
    for (const auto& frame : f.frames) {
        std::copy(frame.features.begin(), frame.features.end(), viaForward.data().begin() + H);
        std::copy(frame.features.begin(), frame.features.end(), viaStep.data().begin() + H);
        BLAS::Tensor y = runtime.run(viaForward);
        runtime.run(viaStep, workspace, out);
        EXPECT_EQ(y.getShape(), (std::vector<size_t>{runtime.outputSize()}));
        EXPECT_EQ(y.data(), out.data());
        // Whole-buffer equality also covers the state that each run writes into the first H
        // floats.
        EXPECT_EQ(viaForward.data(), viaStep.data());
    }

    // The const overload cannot update a state, so it computes nothing.
    GRU::MINI::GruMiniModule module(GRU::MINI::GruMiniParams(f.weight.get()));
    const BLAS::Tensor before(viaForward);
    const BLAS::Tensor none = module.forward(static_cast<const BLAS::Tensor&>(viaForward));
    EXPECT_EQ(none.getShape(), (std::vector<size_t>{0}));
    EXPECT_EQ(viaForward.data(), before.data());

    // A cell input of the wrong length is refused before the state is touched.
    BLAS::Tensor wrong;
    // One float short of the cell input, and zero-filled by the resize.
    wrong.resize({runtime.inputSize() - 1});
    EXPECT_THROW(runtime.run(wrong, workspace, out), COMMON::TavikInvalidParameterException);
    // The buffer is still all zeros after the throw, so the length check runs before the state is
    // written.
    EXPECT_THAT(wrong.data(), ::testing::Each(0.0f));
}

TEST(GruMiniNetworkTest, ReshapeAndResetAreRefused) {
    MiniFixture f;
    GruMiniExecutableNetwork network(f.runtime);
    // Reshape is refused for the input and the output alike, whatever the shape asked for.
    for (const Tensor* t : {&network.getInputs()[0], &network.getOutputs()[0]}) {
        expectThrowsWith<COMMON::TavikFrameProcessingException>(
            [&] { network.reshapeTensor(*t, {1, 4}); },
            "GruMiniExecutableNetwork::reshapeTensor: ZNR model inputs and outputs cannot be reshaped.");
    }
    expectThrowsWith<COMMON::TavikRuntimeErrorException>([&] { network.reset(); },
                                                         "GruMiniExecutableNetwork::reset: Not implemented");
    // The message names the qualified constructor, while the assertion's recorded function is only
    // the class name.
    expectThrowsWith<COMMON::TavikAssertException>(
        [] { GruMiniExecutableNetwork orphan(nullptr); },
        "GruMiniExecutableNetwork::GruMiniExecutableNetwork: runtimeNetworkPtr is nullptr",
        [](const COMMON::TavikAssertException& e) { EXPECT_EQ(e.getInfo().function, "GruMiniExecutableNetwork"); });
}

// The small shapes that the refused files are made from load, with their sizes.
TEST(GruMiniNetworkTest, SmallShapesLoad) {
    // Input size is H + F = 5, state size is 3 and output size is 2.
    const size_t H = 3, F = 2, H1 = 4, O = 2;
    auto good = loadWeight(buildMini(miniShapes(H, F, H1, O)));
    GruMiniExecutableNetworkRuntime runtime(good.get());
    EXPECT_EQ(runtime.inputSize(), H + F);
    EXPECT_EQ(runtime.stateSize(), H);
    EXPECT_EQ(runtime.outputSize(), O);
}

}  // namespace
}  // namespace testing
}  // namespace INFER
}  // namespace MUREL
