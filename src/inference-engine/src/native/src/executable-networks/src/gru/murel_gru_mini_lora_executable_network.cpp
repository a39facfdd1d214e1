/*
 * Builds the LoRA mini network on the shared template base, checking the runtime pointer before
 * bindTensors sizes and publishes its buffers.
 */
#include "gru_mini_lora_executable_network.h"

#include "murel_assert.h"

namespace MUREL {
namespace INFER {
namespace GRU {

GruMiniLoraExecutableNetwork::GruMiniLoraExecutableNetwork(
    const std::shared_ptr<MINI::GruMiniLoraExecutableNetworkRuntime>& runtime)
    : GruMiniExecutableNetworkBase(runtime, "GruMiniLoraExecutableNetwork") {
    MUREL_ASSERT_AT(runtime != nullptr,
                    "GruMiniLoraExecutableNetwork::GruMiniLoraExecutableNetwork: runtimeNetworkPtr is nullptr", 25);
    bindTensors();
}

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
