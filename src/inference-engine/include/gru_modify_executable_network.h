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

// GRU cell with an update gate only, whose candidate is the first of a chain of
// residual blocks (relu(non-linear) + linear, no normalisation); the last
// non-linear map and a sigmoid give the output. Shared, read-only.
class GruModifyExecutableNetworkRuntime : public GruExecutableNetworkRuntime {
public:
    explicit GruModifyExecutableNetworkRuntime(const Weight* weight);
    ~GruModifyExecutableNetworkRuntime() override = default;

    using GruExecutableNetworkRuntime::run;
    void run(std::vector<float>& input, std::vector<float>& state, std::vector<float>& output,
             GruWorkspace& workspace) const override;

private:
    GruModifyParams params;
    std::vector<std::shared_ptr<nn::MlExtLayer>> linearLayers;
    std::vector<std::shared_ptr<nn::MlExtLayer>> nonLinearLayers;
    std::shared_ptr<nn::MlExtLayer> gruLayer;
    std::shared_ptr<nn::MlExtLayer> sigmoid;
};

class GruModifyExecutableNetwork : public GruExecutableNetworkBase {
public:
    explicit GruModifyExecutableNetwork(const std::shared_ptr<GruModifyExecutableNetworkRuntime>& runtime);
    ~GruModifyExecutableNetwork() override = default;

    void evaluate() override;

private:
    std::shared_ptr<GruModifyExecutableNetworkRuntime> runtime;
};

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
