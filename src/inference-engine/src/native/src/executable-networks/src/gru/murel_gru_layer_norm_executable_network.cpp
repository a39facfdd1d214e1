/*
 * The layer-normalised GRU network object: the base sizes its state from the shared runtime, and
 * evaluation runs that runtime over the base's buffers.
 */
#include "gru_layer_norm_executable_network.h"

#include "murel_assert.h"

namespace MUREL {
namespace INFER {
namespace GRU {

GruLayerNormExecutableNetwork::GruLayerNormExecutableNetwork(
    const std::shared_ptr<GruLayerNormExecutableNetworkRuntime>& runtime)
    : GruExecutableNetworkBase(runtime ? runtime->GetStateSize() : 0), runtime(runtime) {
    MUREL_ASSERT_AT(runtime != nullptr,
                    "GruLayerNormExecutableNetwork::GruLayerNormExecutableNetwork: runtimeNetworkPtr is nullptr", 16);
}

void GruLayerNormExecutableNetwork::evaluate() {
    runAndRepoint(*runtime);
}

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
