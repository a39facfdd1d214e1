/*
 * Tests the low-rank GRU mini network and its runtime against reference frames, a hand-built
 * weight file and a file with mismatched ranks. Each test builds a runtime from a raw pointer into
 * a loaded weight and wraps it in an executable network. Frames go in through the shared helpers,
 * which write features into the input buffer, evaluate, and read the output or the state held just
 * before the features. The checks cover fixed tensor shapes, refused reshape, reset and null
 * construction, agreement of the two run overloads, equality with the production network when
 * every second factor is the identity, and a rank mismatch that fails before any state is written.
 */
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gru_mini_executable_network.h"
#include "gru_mini_lora_executable_network.h"
#include "gru_network_test_helpers.h"
#include "gru_test_helpers.h"
#include "murel_assert.h"
#include "murel_exceptions.h"
#include "support/expect_throws.h"
#include "weight_file_builder.h"

namespace MUREL {
namespace INFER {
namespace testing {
namespace {

using GRU::GruMiniLoraExecutableNetwork;
using GRU::MINI::GruMiniLoraExecutableNetworkRuntime;
using murel_test::expectThrowsWith;

// Members initialise in declaration order, so `weight` is loaded before `runtime` takes its raw
// pointer, and it is destroyed after `runtime`.
struct LoraFixture {
    std::shared_ptr<Weight> weight = loadWeight(readDataFile("gru_mini_lora_small.weights"));
    std::vector<ReferenceFrame> frames = readReference("gru_mini_lora_small");
    std::shared_ptr<GruMiniLoraExecutableNetworkRuntime> runtime =
        std::make_shared<GruMiniLoraExecutableNetworkRuntime>(weight.get());
};

TEST(GruMiniLoraNetworkTest, TensorsAndRefusedOperations) {
    LoraFixture f;
    GruMiniLoraExecutableNetwork network(f.runtime);
    // The input row holds H state values followed by F features, which is why its width is H + F
    // while the output width comes from the reference frame.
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
    }

    // Neither tensor can be reshaped, and both report the same message whatever shape is asked
    // for.
    for (const Tensor* t : {&in, &out}) {
        expectThrowsWith<COMMON::TavikFrameProcessingException>(
            [&] { network.reshapeTensor(*t, {1, 4}); },
            "GruMiniLoraExecutableNetwork::reshapeTensor: ZNR model inputs and outputs cannot be reshaped.");
    }
    expectThrowsWith<COMMON::TavikRuntimeErrorException>([&] { network.reset(); },
                                                         "GruMiniLoraExecutableNetwork::reset: Not implemented");
    // The assertion's message carries the qualified constructor name, but its recorded function is
    // the bare class name, which the third argument checks.
    expectThrowsWith<COMMON::TavikAssertException>(
        [] { GruMiniLoraExecutableNetwork orphan(nullptr); },
        "GruMiniLoraExecutableNetwork::GruMiniLoraExecutableNetwork: runtimeNetworkPtr is nullptr",
        [](const COMMON::TavikAssertException& e) { EXPECT_EQ(e.getInfo().function, "GruMiniLoraExecutableNetwork"); });
}

// The module's tensor step and the network's buffer step are one computation.
TEST(GruMiniLoraNetworkTest, ModuleForwardMatchesBufferStepExactly) {
    // Every reference frame goes through both run overloads: one returns a new tensor, the other
    // writes into a reused workspace and output.
    LoraFixture f;
    GruMiniLoraExecutableNetworkRuntime& runtime = *f.runtime;
    const size_t H = runtime.stateSize();
    BLAS::Tensor viaForward;
    viaForward.resize({runtime.inputSize()});
    // Both inputs start as copies of the same zeroed buffer, so they hold equal states before the
    // first frame.
    BLAS::Tensor viaStep(viaForward);
    BLAS::Tensor out;
    out.resize({runtime.outputSize()});
    GRU::MINI::GruMiniLoraWorkspace workspace;
    for (const auto& frame : f.frames) {
        // Only the features after the first H floats are overwritten; the run writes the new state
        // into those first H floats.
        std::copy(frame.features.begin(), frame.features.end(), viaForward.data().begin() + H);
        std::copy(frame.features.begin(), frame.features.end(), viaStep.data().begin() + H);
        BLAS::Tensor y = runtime.run(viaForward);
        runtime.run(viaStep, workspace, out);
        EXPECT_EQ(y.data(), out.data());
        // Comparing the whole inputs after each run also checks that both overloads left the same
        // state behind.
        EXPECT_EQ(viaForward.data(), viaStep.data());
    }

    GRU::MINI::GruMiniLoraParams params(f.weight.get());
    GRU::MINI::GruMiniLoraModule module(params);
    const BLAS::Tensor before(viaForward);
    // The const overload cannot update a state, so it returns a tensor of shape {0} and leaves the
    // input unchanged.
    const BLAS::Tensor none = module.forward(static_cast<const BLAS::Tensor&>(viaForward));
    EXPECT_EQ(none.getShape(), (std::vector<size_t>{0}));
    EXPECT_EQ(viaForward.data(), before.data());
}

// With B the identity, B (A v) + b is A v + b: the low-rank network is the
// production network with W = A.
TEST(GruMiniLoraNetworkTest, IdentitySecondFactorsComputeTheProductionNetwork) {
    // In this small shape the state has 4 values, the features 3, the hidden layer 5 and the
    // output 2.
    const size_t H = 4, F = 3, H1 = 5, O = 2;
    auto miniWeight = loadWeight(buildMini(miniShapes(H, F, H1, O)));
    const auto& W = miniWeight->records.getReference<std::vector<BLAS::Tensor>>("WeightLinear");
    const auto& b = miniWeight->records.getReference<std::vector<BLAS::Tensor>>("BaesLinear");
    const auto& Wg = miniWeight->records.getReference<BLAS::Tensor>("WeightGRU");
    const auto& bg = miniWeight->records.getReference<BLAS::Tensor>("BaesGRU");

    // Builds a row-major n by n identity matrix with ones at indices i * n + i.
    auto identity = [](size_t n) {
        std::vector<float> values(n * n, 0.0f);
        for (size_t i = 0; i < n; ++i) {
            values[i * n + i] = 1.0f;
        }
        return values;
    };
    // Copies a loaded tensor into the builder with its shape widened to uint64_t.
    auto tensor = [](WeightFileBuilder& builder, const BLAS::Tensor& t) {
        std::vector<uint64_t> shape(t.getShape().begin(), t.getShape().end());
        builder.tensorValue(shape, t.data());
    };
    // Each A factor is the production matrix and each B factor is an identity sized to A's row
    // count. The counts after each key are written by hand, so the loop below must yield 2 tensors
    // per linear weight, 8 in all.
    WeightFileBuilder lora;
    lora.textRecord("Version", "ZNR_2.0.0");
    lora.key("WeightGRU", 8).i32(2);
    tensor(lora, Wg);
    // An H by H identity as the second GRU factor sets the rank to H, which matches Wg only when
    // its first dimension is H.
    lora.tensorValue({H, H}, identity(H));
    lora.key("BaesGRU", 8).i32(1);
    tensor(lora, bg);
    lora.key("WeightLinear", 8).i32(8);
    for (const auto& w : W) {
        tensor(lora, w);
        const uint64_t rows = w.getShape()[0];
        lora.tensorValue({rows, rows}, identity(rows));
    }
    lora.key("BaesLinear", 8).i32(4);
    for (const auto& bias : b) {
        tensor(lora, bias);
    }
    auto loraWeight = loadWeight(lora.data());

    GRU::GruMiniExecutableNetwork mini(std::make_shared<GRU::MINI::GruMiniExecutableNetworkRuntime>(miniWeight.get()));
    GruMiniLoraExecutableNetwork low(std::make_shared<GruMiniLoraExecutableNetworkRuntime>(loraWeight.get()));
    // Four frames with seeds 900 to 903 compare both outputs and both states, so any drift would
    // build up across frames.
    for (uint32_t frame = 0; frame < 4; ++frame) {
        const std::vector<float> x = pattern(F, 900 + frame);
        expectClose(feedFixed(low, x), feedFixed(mini, x), "output " + std::to_string(frame), 1e-6f);
        expectClose(stateBeforeFeatures(low, H), stateBeforeFeatures(mini, H), "state " + std::to_string(frame), 1e-6f);
    }
}

// Factors whose ranks disagree load, and fail at the first frame before the state
// is written.
TEST(GruMiniLoraNetworkTest, RankMismatchFailsTheFrameAndKeepsTheState) {
    // H = 3, F = 2, H1 = 4, H2 = 2, O = 2 and rank 2, so the first linear pair is A0 {2, 5} and B0
    // {3, 2} before the change below.
    LoraShapes shapes = loraShapes(3, 2, 4, 2, 2, 2);
    shapes.linearWeights[1] = {3, 3};  // B0 expects rank 3, A0 gives 2
    auto weight = loadWeight(buildLora(shapes));
    GruMiniLoraExecutableNetwork network(std::make_shared<GruMiniLoraExecutableNetworkRuntime>(weight.get()));
    // The file loads, and the mismatch only shows when the frame multiplies the factors.
    EXPECT_THROW(feedFixed(network, {0.5f, -0.5f}), COMMON::TavikInvalidParameterException);
    // All three state values are still zero, so the check runs before the state is written.
    EXPECT_THAT(stateBeforeFeatures(network, 3), ::testing::Each(0.0f));
}

}  // namespace
}  // namespace testing
}  // namespace INFER
}  // namespace MUREL
