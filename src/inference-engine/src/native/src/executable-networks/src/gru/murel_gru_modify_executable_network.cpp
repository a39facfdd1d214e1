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
    runAndRepoint(*runtime);
}

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
