/*
 * Tests the GRU modify network, which reshapes its input to the feature count, together with the
 * VAD variant built from the same kind of weight file. Weight files come from `buildModify` or a
 * builder in the test, and `runtimeFor` wraps the raw weight pointer, so each test keeps its
 * shared weight alive while the network runs. The tests check that both runtimes' run assertions
 * report their own file, line and function, that a file with one non-linear map and no linear one
 * gives a plain sigmoid output, and that shapes which load but cannot run fail with the expected
 * message, with or without the state updated.
 */
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "gru_modify_executable_network.h"
#include "gru_modify_vad_executable_network.h"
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

using GRU::GruModifyExecutableNetwork;
using GRU::GruModifyExecutableNetworkRuntime;
using murel_test::expectThrowsWith;

// Passes only a raw pointer, so the caller's shared weight must outlive the returned runtime.
std::shared_ptr<GruModifyExecutableNetworkRuntime> runtimeFor(const std::shared_ptr<Weight>& weight) {
    return std::make_shared<GruModifyExecutableNetworkRuntime>(weight.get());
}

// Both runtimes share their frame loop; its checks name each runtime's own source file
// and their fixed lines (see MUREL_ASSERT_AT).
TEST(GruModifyNetworkTest, RunAssertionsNameTheirRuntime) {
    ModifyShapes modify;
    ModifyShapes vad;
    // Three linear maps, the last with one column, and two non-linear maps, in a file carrying the
    // VAD version text.
    vad.linearCols = {3, 3, 1};
    vad.nonLinearCols = {3, 3};
    vad.version = "VAD_0.0.1";
    auto modifyWeight = loadWeight(buildModify(modify));
    auto vadWeight = loadWeight(buildModify(vad));  // 2 features where the network writes 244
    GruModifyExecutableNetwork modifyNetwork(runtimeFor(modifyWeight));
    GRU::GruModifyVadExecutableNetwork vadNetwork(
        std::make_shared<GRU::GruModifyVadExecutableNetworkRuntime>(vadWeight.get()));
    struct Case {
        std::function<void()> frame;
        const char* file;
        const char* line;
    };
    // Each case fails inside its runtime's frame loop: the modify network gets 3 features through
    // a reshape, and the VAD network gets 244 through a fixed write.
    const Case cases[] = {
        {[&] { feedReshaped(modifyNetwork, {0.1f, 0.2f, 0.3f}); },
         "src/inference-engine/src/native/src/networks/src/gru/gru_modify_executable_network_runtime", "40"},
        {[&] { feedFixed(vadNetwork, std::vector<float>(244, 0.5f)); },
         "src/inference-engine/src/native/src/networks/src/gru/gru_modify_vad_executable_network_runtime", "39"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Any message is accepted; only the file, the line (as text) and the function name "run"
        // are compared.
        expectThrowsWith<COMMON::TavikAssertException>(c.frame, ::testing::_,
                                                       [&c](const COMMON::TavikAssertException& e) {
                                                           EXPECT_EQ(e.getInfo().file, c.file);
                                                           EXPECT_EQ(e.getInfo().line, c.line);
                                                           EXPECT_EQ(e.getInfo().function, "run");
                                                       });
    }
}

// One non-linear map and no linear one: no block runs, the state keeps the gate's
// width and stays zero, and the output is sigmoid([0, x] . N0 + n0).
TEST(GruModifyNetworkTest, SingleMapWithoutBlocks) {
    WeightFileBuilder b;
    b.textRecord("Version", "0.0.5");
    // With 4 input rows (2 state plus 2 features) and 2 columns, H is 2.
    b.key("WeightGRU", 4).matrixValue(4, 2, pattern(8, 1));
    b.vectorRecord("BaesGRU", {0.1f, -0.1f});
    // The only map is a 4 by 1 non-linear matrix; no linear record is written at all.
    b.key("WeightNonLinear", 6).i32(1).matrixValue(4, 1, {1, 2, 3, 4});
    b.key("BaesNonLinear", 5).i32(1).vectorValue({-0.5f});
    auto weight = loadWeight(b.data());
    GruModifyExecutableNetwork network(runtimeFor(weight));
    const std::vector<float> x = {0.25f, -0.75f};
    // With a zero state only weights 3 and 4 meet the features: 0.75 - 3 - 0.5 = -2.75, and
    // sigmoid(-2.75) is about 0.060.
    const float expected = 1.0f / (1.0f + std::exp(-(x[0] * 3 + x[1] * 4 - 0.5f)));
    // Because the state stays zero, the second frame must give the same output as the first.
    for (int frame = 0; frame < 2; ++frame) {
        const std::vector<float> out = feedReshaped(network, x);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_NEAR(out[0], expected, 1e-6f);
        EXPECT_THAT(stateTensorOf(network), ::testing::ElementsAre(0.0f, 0.0f));
    }
}

// Shapes that load but cannot run fail the frame with the run's own checks; the
// tensors keep pointing at live buffers.
TEST(GruModifyNetworkTest, FramesThatCannotRunAreRefused) {
    // `stateUpdated` records whether the failure comes after block 0 has already written the
    // state.
    struct Case {
        const char* name;
        ModifyShapes shapes;
        std::vector<float> features;
        std::string message;
        bool stateUpdated;
    };
    ModifyShapes branches;
    // Two linear maps of different widths.
    branches.linearCols = {3, 4};
    ModifyShapes rows;
    rows.linearCols = {3, 3, 3};
    rows.nonLinearCols = {3, 3, 3, 1};
    // The second map reads 4 values instead of the state width, so block 1's input length
    // disagrees with it.
    rows.secondRows = 4;
    const std::vector<Case> cases = {
        {"feature count", ModifyShapes{}, {0.1f, 0.2f, 0.3f},
         "GruModifyExecutableNetworkRuntime::run: incorrect input dimensions.", false},
        {"branch shapes differ", branches, {0.1f, 0.2f},
         "GruModifyExecutableNetworkRuntime::run: weight's incorrect dimensions.", true},
        {"block input length", rows, {0.1f, 0.2f},
         "GruModifyExecutableNetworkRuntime::run: bias's incorrect dimensions.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto weight = loadWeight(buildModify(c.shapes));
        GruModifyExecutableNetwork network(runtimeFor(weight));
        expectThrowsWith<COMMON::TavikAssertException>([&] { feedReshaped(network, c.features); }, c.message);
        // Block 0 runs before block 1's checks, and it has updated the state.
        const std::vector<float> state = stateTensorOf(network);
        // In the last two cases at least one state value is non-zero.
        EXPECT_EQ(std::any_of(state.begin(), state.end(), [](float v) { return v != 0.0f; }), c.stateUpdated)
            << c.name;
        // The state input and state output still share one buffer after the failed frame.
        EXPECT_EQ(network.getInputs()[1].data, network.getOutputs()[1].data) << c.name;
    }
}

}  // namespace
}  // namespace testing
}  // namespace INFER
}  // namespace MUREL
