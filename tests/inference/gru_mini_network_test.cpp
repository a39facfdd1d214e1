#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gru_mini_executable_network.h"
#include "gru_test_helpers.h"
#include "murel_assert.h"
#include "murel_exceptions.h"

namespace MUREL {
namespace INFER {
namespace testing {
namespace {

using GRU::GruMiniExecutableNetwork;
using GRU::MINI::GruMiniExecutableNetworkRuntime;
using GRU::MINI::GruMiniWorkspace;

constexpr float kTolerance = 2e-5f;

struct MiniFixture {
    std::shared_ptr<Weight> weight = loadWeight(readDataFile("gru_mini_small.weights"));
    std::vector<ReferenceFrame> frames = readReference("gru_mini_small");
    std::shared_ptr<GruMiniExecutableNetworkRuntime> runtime =
        std::make_shared<GruMiniExecutableNetworkRuntime>(weight.get());
};

// Feeds one frame through the engine tensors as the noise canceller does.
std::vector<float> feed(IExecutableNetwork& network, const std::vector<float>& features) {
    std::memcpy(network.getInputs()[0].data, features.data(), features.size() * sizeof(float));
    network.evaluate();
    const Tensor& out = network.getOutputs()[0];
    const auto* values = static_cast<const float*>(out.data);
    return std::vector<float>(values, values + out.info.shape[1]);
}

std::vector<float> stateOf(IExecutableNetwork& network, size_t stateLength) {
    const auto* features = static_cast<const float*>(network.getInputs()[0].data);
    return std::vector<float>(features - stateLength, features);
}

MATCHER_P(NearAll, expected, "") {
    if (arg.size() != expected.size()) {
        return false;
    }
    for (size_t i = 0; i < arg.size(); ++i) {
        if (std::abs(arg[i] - expected[i]) > kTolerance) {
            *result_listener << "at " << i << ": " << arg[i] << " vs " << expected[i];
            return false;
        }
    }
    return true;
}

TEST(GruMiniNetworkTest, MatchesReferenceOverFramesWithStateCarried) {
    MiniFixture f;
    ASSERT_EQ(f.frames.size(), 6u);
    GruMiniExecutableNetwork network(f.runtime);
    const size_t H = f.runtime->stateSize();
    EXPECT_EQ(H, f.frames[0].state.size());
    for (size_t i = 0; i < f.frames.size(); ++i) {
        EXPECT_THAT(feed(network, f.frames[i].features), NearAll(f.frames[i].output)) << "frame " << i;
        EXPECT_THAT(stateOf(network, H), NearAll(f.frames[i].state)) << "frame " << i;
    }
}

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
        EXPECT_FALSE(t->isDynamic());
    }
    EXPECT_THAT(stateOf(network, H), ::testing::Each(0.0f));

    // Same features twice: the state has moved on, so the output differs.
    const std::vector<float> first = feed(network, f.frames[0].features);
    EXPECT_NE(feed(network, f.frames[0].features), first);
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
    GruMiniWorkspace workspace;
    for (const auto& frame : f.frames) {
        std::copy(frame.features.begin(), frame.features.end(), viaForward.data().begin() + H);
        std::copy(frame.features.begin(), frame.features.end(), viaStep.data().begin() + H);
        BLAS::Tensor y = runtime.run(viaForward);
        runtime.run(viaStep, workspace, out);
        EXPECT_EQ(y.getShape(), (std::vector<size_t>{runtime.outputSize()}));
        EXPECT_EQ(y.data(), out.data());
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
    wrong.resize({runtime.inputSize() - 1});
    EXPECT_THROW(runtime.run(wrong, workspace, out), COMMON::TavikInvalidParameterException);
    EXPECT_THAT(wrong.data(), ::testing::Each(0.0f));
}

TEST(GruMiniNetworkTest, ReshapeAndResetAreRefused) {
    MiniFixture f;
    GruMiniExecutableNetwork network(f.runtime);
    for (const Tensor* t : {&network.getInputs()[0], &network.getOutputs()[0]}) {
        try {
            network.reshapeTensor(*t, {1, 4});
            FAIL() << "reshape accepted";
        } catch (const COMMON::TavikFrameProcessingException& e) {
            EXPECT_STREQ(e.what(),
                         "GruMiniExecutableNetwork::reshapeTensor: ZNR model inputs and outputs cannot be reshaped.");
        }
    }
    try {
        network.reset();
        FAIL() << "reset accepted";
    } catch (const COMMON::TavikRuntimeErrorException& e) {
        EXPECT_STREQ(e.what(), "GruMiniExecutableNetwork::reset: Not implemented");
    }
    try {
        GruMiniExecutableNetwork orphan(nullptr);
        FAIL() << "null runtime accepted";
    } catch (const COMMON::TavikAssertException& e) {
        EXPECT_EQ(e.getInfo().expression, "GruMiniExecutableNetwork::GruMiniExecutableNetwork: runtimeNetworkPtr is nullptr");
        EXPECT_EQ(e.getInfo().function, "GruMiniExecutableNetwork");
    }
}

// Weight files come from outside: every shape or count the cell cannot use is
// refused when the runtime is built.
TEST(GruMiniNetworkTest, UnusableWeightFilesAreRefusedAtConstruction) {
    const size_t H = 3, F = 2, H1 = 4, O = 2;
    struct Case {
        const char* name;
        void (*mutate)(MiniShapes&);
        std::string message;
    };
    const std::string fit = "GruMiniModule::GruMiniModule: Weight tensor shapes do not fit together.";
    const std::vector<Case> cases = {
        {"three weights", [](MiniShapes& s) { s.weights.pop_back(); },
         "GruMiniModule::GruMiniModule: Linear weights must contain 4 weight tensors"},
        {"three biases", [](MiniShapes& s) { s.biases.pop_back(); },
         "GruMiniModule::GruMiniModule: Linear biases must contain 4 bias tensors"},
        {"no biases", [](MiniShapes& s) { s.biases.clear(); },
         "GruMiniModule::GruMiniModule: Linear biases must contain 4 bias tensors"},
        {"candidate rows", [](MiniShapes& s) { s.weights[0] = {4, 5}; s.biases[0] = {4}; }, fit},
        {"candidate columns", [](MiniShapes& s) { s.weights[0] = {3, 4}; }, fit},
        {"head input", [](MiniShapes& s) { s.weights[1] = {4, 2}; }, fit},
        {"head chain", [](MiniShapes& s) { s.weights[2] = {3, 3}; }, fit},
        {"state width", [](MiniShapes& s) { s.weights[2] = {4, 4}; s.biases[2] = {4}; s.weights[3] = {2, 4}; }, fit},
        {"gate narrower than state", [](MiniShapes& s) { s.gruWeight = {3, 2}; }, fit},
        {"gate bias", [](MiniShapes& s) { s.gruBias = {2}; },
         "Linear: Weights and bias tensor shapes do not match."},
        {"head bias", [](MiniShapes& s) { s.biases[3] = {3}; },
         "Linear: Weights and bias tensor shapes do not match."},
        {"one-dimensional weight", [](MiniShapes& s) { s.weights[3] = {6}; }, "Linear: Weights tensor must be 2D."},
        {"three-dimensional gate", [](MiniShapes& s) { s.gruWeight = {3, 5, 1}; }, "Linear: Weights tensor must be 2D."},
    };
    // The unchanged shapes load.
    auto good = loadWeight(buildMini(miniShapes(H, F, H1, O)));
    GruMiniExecutableNetworkRuntime runtime(good.get());
    EXPECT_EQ(runtime.inputSize(), H + F);
    EXPECT_EQ(runtime.stateSize(), H);
    EXPECT_EQ(runtime.outputSize(), O);

    for (const auto& c : cases) {
        MiniShapes shapes = miniShapes(H, F, H1, O);
        c.mutate(shapes);
        auto weight = loadWeight(buildMini(shapes));
        try {
            GruMiniExecutableNetworkRuntime bad(weight.get());
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const COMMON::TavikInvalidParameterException& e) {
            EXPECT_EQ(e.what(), c.message) << c.name;
        }
    }

    MiniShapes missing = miniShapes(H, F, H1, O);
    missing.withGruWeight = false;
    auto weight = loadWeight(buildMini(missing));
    try {
        GruMiniExecutableNetworkRuntime bad(weight.get());
        ADD_FAILURE() << "missing record accepted";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "ERROR DATA With Key: WeightGRUdoesn't exists");
    }
}

}  // namespace
}  // namespace testing
}  // namespace INFER
}  // namespace MUREL
