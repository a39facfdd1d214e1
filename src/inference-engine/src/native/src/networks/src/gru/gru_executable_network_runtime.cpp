#include "gru_executable_network_base.h"

#include "murel_assert.h"
#include "murel_ml_linear_ext_layer.h"

namespace MUREL {
namespace INFER {
namespace GRU {

GruExecutableNetworkRuntime::GruExecutableNetworkRuntime() : blas(BLAS::MurelBlas::create()) {}

size_t GruExecutableNetworkRuntime::GetStateSize() const { return stateSize; }

void GruExecutableNetworkRuntime::run(std::vector<float>& input, std::vector<float>& state,
                                      std::vector<float>& output, GruWorkspace& /*workspace*/) const {
    run(input, state, output);
}

void GruExecutableNetworkRuntime::initOperators(const std::vector<Containers::Matrix>& weights,
                                                const std::vector<std::vector<float>>& biases,
                                                std::vector<std::shared_ptr<nn::MlExtLayer>>& layers) {
    MUREL_ASSERT(weights.size() == biases.size(),
                 "GruExecutableNetworkRuntime: initOperators: weights and biases counts should be the same.");
    for (size_t i = 0; i < weights.size(); ++i) {
        layers.push_back(std::make_shared<nn::MurelMlLinearExtLayer>(weights[i], biases[i]));
    }
}

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
