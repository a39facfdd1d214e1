/*
 * Checks that each of six GRU network classes, once its first frame has run, evaluates further
 * frames with no heap allocation. Each case pairs a weight file stem with a factory built by
 * networkOn. The test loads the weights and reference frames and feeds every frame's features
 * through the frame lambda; allocationsOf counts only the frames after the first.
 */
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gru_layer_norm_executable_network.h"
#include "gru_mini_executable_network.h"
#include "gru_mini_lora_executable_network.h"
#include "gru_modify_executable_network.h"
#include "gru_modify_vad_executable_network.h"
#include "gru_sep_dense_executable_network.h"
#include "gru_test_helpers.h"
#include "support/allocation_counter.h"

namespace MUREL {
namespace INFER {
namespace testing {
namespace {

using murel_test::allocationsOf;

// Builds a runtime over the raw weight pointer and a network that owns the runtime. The weight's
// shared_ptr must outlive the network; below this holds because weight is declared before network
// in the same scope.
template <typename Network, typename Runtime>
std::shared_ptr<IExecutableNetwork> networkOn(const std::shared_ptr<Weight>& weight) {
    return std::make_shared<Network>(std::make_shared<Runtime>(weight.get()));
}

// Frames run on the audio thread: once the first frame has sized the buffers, a
// frame allocates nothing.
TEST(GruAllocationTest, WarmedUpFramesAllocateNothing) {
    struct Case {
        const char* stem;
        std::shared_ptr<IExecutableNetwork> (*make)(const std::shared_ptr<Weight>&);
    };
    const Case cases[] = {
        {"gru_mini_small", networkOn<GRU::GruMiniExecutableNetwork, GRU::MINI::GruMiniExecutableNetworkRuntime>},
        {"gru_layer_norm_small",
         networkOn<GRU::GruLayerNormExecutableNetwork, GRU::GruLayerNormExecutableNetworkRuntime>},
        {"gru_mini_lora_small",
         networkOn<GRU::GruMiniLoraExecutableNetwork, GRU::MINI::GruMiniLoraExecutableNetworkRuntime>},
        {"gru_modify_small", networkOn<GRU::GruModifyExecutableNetwork, GRU::GruModifyExecutableNetworkRuntime>},
        {"gru_modify_vad_small",
         networkOn<GRU::GruModifyVadExecutableNetwork, GRU::GruModifyVadExecutableNetworkRuntime>},
        {"gru_sep_dense_small", networkOn<GRU::GruSepDenseExecutableNetwork, GRU::GruSepDenseExecutableNetworkRuntime>},
    };
    for (const Case& c : cases) {
        auto weight = loadWeight(readDataFile(std::string(c.stem) + ".weights"));
        const auto frames = readReference(c.stem);
        auto network = c.make(weight);
        // Fixed inputs are written in place; dynamic ones are reshaped first, as
        // their callers do before every frame.
        const std::vector<int64_t> shape = {1, static_cast<int64_t>(frames[0].features.size())};
        // The input tensor is looked up again after reshaping because reshapeTensor is what sets
        // up a dynamic input's buffer.
        auto frame = [&](const std::vector<float>& values) {
            const Tensor& in = network->getInputs()[0];
            if (in.isDynamic()) {
                network->reshapeTensor(in, shape);
            }
            std::memcpy(network->getInputs()[0].data, values.data(), values.size() * sizeof(float));
            network->evaluate();
        };
        // The first frame runs outside the counter so it can size the buffers.
        frame(frames[0].features);
        // Only the later frames are counted, reshapes included, so repeating a reshape to the same
        // shape must not allocate either.
        EXPECT_EQ(allocationsOf([&] {
                      for (size_t i = 1; i < frames.size(); ++i) frame(frames[i].features);
                  }),
                  0u)
            << c.stem;
    }
}

}  // namespace
}  // namespace testing
}  // namespace INFER
}  // namespace MUREL
