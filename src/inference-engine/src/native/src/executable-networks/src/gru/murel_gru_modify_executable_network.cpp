#include "gru_modify_executable_network.h"

#include "murel_assert.h"

namespace MUREL {
namespace INFER {
namespace GRU {

GruModifyExecutableNetwork::GruModifyExecutableNetwork(const std::shared_ptr<GruModifyExecutableNetworkRuntime>& runtime)
    : GruExecutableNetworkBase(runtime ? runtime->GetStateSize() : 0), runtime(runtime) {
    MUREL_ASSERT(runtime != nullptr,
                 "GruModifyExecutableNetwork::GruModifyExecutableNetwork: runtimeNetworkPtr is nullptr");
}

void GruModifyExecutableNetwork::evaluate() {
    try {
        runtime->run(inputBuffer, stateBuffer, outputBuffer, workspace);
    } catch (...) {
        // The run may have moved the buffers before it failed; the tensors must not
        // keep pointing at released memory.
        validateTensorsData();
        throw;
    }
    inputs[0].info.shape = {1, -1};
    validateTensorsData();
}

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
