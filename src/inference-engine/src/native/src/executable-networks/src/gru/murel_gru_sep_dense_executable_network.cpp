/*
 * Adapts the separated-dense GRU runtime to the common GRU network base, sized by the runtime's
 * state width; evaluate delegates to the base's runAndRepoint.
 */
#include "gru_sep_dense_executable_network.h"

#include "murel_assert.h"

namespace MUREL {
namespace INFER {
namespace GRU {

GruSepDenseExecutableNetwork::GruSepDenseExecutableNetwork(const std::shared_ptr<GruSepDenseExecutableNetworkRuntime>& runtime)
    : GruExecutableNetworkBase(runtime ? runtime->GetStateSize() : 0), runtime(runtime) {
    MUREL_ASSERT_AT(runtime != nullptr,
                    "GruSepDenseExecutableNetwork::GruSepDenseExecutableNetwork: runtimeNetworkPtr is nullptr", 16);
}

void GruSepDenseExecutableNetwork::evaluate() {
    runAndRepoint(*runtime);
}

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
