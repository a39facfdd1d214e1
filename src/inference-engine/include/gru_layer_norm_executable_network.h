#pragma once

#include <memory>
#include <vector>

#include "gru_executable_network_base.h"
#include "gru_params.h"
#include "murel_ml_ext_layer.h"

namespace MUREL {
namespace INFER {

class Weight;

namespace GRU {

// GRU cell with update and reset gates whose candidate is the first of a chain of
// residual blocks (relu(LN(non-linear)) + LN(linear)); the last non-linear map and
// a sigmoid give the output. Shared, read-only.
class GruLayerNormExecutableNetworkRuntime : public GruExecutableNetworkRuntime {
public:
    explicit GruLayerNormExecutableNetworkRuntime(const Weight* weight);
    ~GruLayerNormExecutableNetworkRuntime() override = default;

    using GruExecutableNetworkRuntime::run;
    void run(std::vector<float>& input, std::vector<float>& state, std::vector<float>& output,
             GruWorkspace& workspace) const override;

private:
    GruModifyParams params;
    std::vector<std::shared_ptr<nn::MlExtLayer>> linearLayers;
    std::vector<std::shared_ptr<nn::MlExtLayer>> nonLinearLayers;
    std::shared_ptr<nn::MlExtLayer> gruLayer;
    std::shared_ptr<nn::MlExtLayer> gruResetLayer;
    std::shared_ptr<nn::MlExtLayer> sigmoid;
};

class GruLayerNormExecutableNetwork : public GruExecutableNetworkBase {
public:
    explicit GruLayerNormExecutableNetwork(const std::shared_ptr<GruLayerNormExecutableNetworkRuntime>& runtime);
    ~GruLayerNormExecutableNetwork() override = default;

    void evaluate() override;

private:
    std::shared_ptr<GruLayerNormExecutableNetworkRuntime> runtime;
};

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
