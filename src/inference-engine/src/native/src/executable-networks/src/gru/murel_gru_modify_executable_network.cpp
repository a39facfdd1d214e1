/*
 * Adapts the modify GRU runtime to the common GRU network base, sized by the runtime's state
 * width; evaluate delegates to the base's runAndRepoint.
 */
#include "gru_modify_executable_network.h"

#include "murel_assert.h"

namespace MUREL {
namespace INFER {
namespace GRU {

GruModifyExecutableNetwork::GruModifyExecutableNetwork(const std::shared_ptr<GruModifyExecutableNetworkRuntime>& runtime)
    : GruExecutableNetworkBase(runtime ? runtime->GetStateSize() : 0), runtime(runtime) {
    MUREL_ASSERT_AT(runtime != nullptr,
                    "GruModifyExecutableNetwork::GruModifyExecutableNetwork: runtimeNetworkPtr is nullptr", 16);
}

void GruModifyExecutableNetwork::evaluate() {
    runAndRepoint(*runtime);
}

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
