#include "gru_layer_norm_executable_network.h"

#include "murel_assert.h"

// The line numbers given to the assertions in this file are fixed values that
// the system reports (with this file's path, without extension): keep them
// when the code moves.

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
