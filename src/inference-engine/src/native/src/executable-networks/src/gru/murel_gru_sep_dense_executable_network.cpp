#include "gru_sep_dense_executable_network.h"

#include "murel_assert.h"

namespace MUREL {
namespace INFER {
namespace GRU {

GruSepDenseExecutableNetwork::GruSepDenseExecutableNetwork(const std::shared_ptr<GruSepDenseExecutableNetworkRuntime>& runtime)
    : GruExecutableNetworkBase(runtime ? runtime->GetStateSize() : 0), runtime(runtime) {
    MUREL_ASSERT(runtime != nullptr,
                 "GruSepDenseExecutableNetwork::GruSepDenseExecutableNetwork: runtimeNetworkPtr is nullptr");
}

void GruSepDenseExecutableNetwork::evaluate() {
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
