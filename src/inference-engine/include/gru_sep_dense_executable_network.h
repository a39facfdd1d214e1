#pragma once

#include <memory>
#include <vector>

#include "gru_executable_network_base.h"
#include "gru_params.h"
#include "murel_matrix.h"
#include "murel_ml_ext_layer.h"

namespace MUREL {
namespace INFER {

class Weight;

namespace GRU {

// Weights of the separated-dense network: every affine map is two consecutive maps,
// the first from set 1 and the second from set 2. All look-ups are strict: a missing
// or differently typed record throws std::logic_error. Not copyable (GruParams).
class GruSepDenseParams {
public:
    explicit GruSepDenseParams(const Weight* weight);

    GruParams first;   // "WeightLinears1", "BiasLinears1", ... "BiasGRUs1"
    GruParams second;  // the same keys ending in "2"
    const std::vector<std::vector<float>>& linearNormBiases;     // "BiasLinearNorm"
    const std::vector<std::vector<float>>& nonLinearNormBiases;  // "BiasNonLinearNorm"
    const std::vector<std::vector<float>>& linearNormGains;      // "GainLinearNorm"
    const std::vector<std::vector<float>>& nonLinearNormGains;   // "GainNonLinearNorm"
    const Containers::Matrix& gruResetWeight1;                   // "WeightGRU_resets1"
    const std::vector<float>& gruResetBias1;                     // "BiasGRU_resets1"
    const Containers::Matrix& gruResetWeight2;                   // "WeightGRU_resets2"
    const std::vector<float>& gruResetBias2;                     // "BiasGRU_resets2"
    const Containers::Matrix& lastWeight;                        // "Wlast"
    const std::vector<float>& lastBias;                          // "Blast"
};

// The layer-normalised GRU cell with update and reset gates, every map split in
// two; every non-linear pair forms a residual block, the first of which is the
// candidate of the state update, and a separate last layer with a sigmoid gives
// the output. Shared, read-only.
class GruSepDenseExecutableNetworkRuntime : public GruExecutableNetworkRuntime {
public:
    explicit GruSepDenseExecutableNetworkRuntime(const Weight* weight);
    ~GruSepDenseExecutableNetworkRuntime() override = default;

    using GruExecutableNetworkRuntime::run;
    void run(std::vector<float>& input, std::vector<float>& state, std::vector<float>& output,
             GruWorkspace& workspace) const override;

private:
    GruSepDenseParams params;
    std::vector<std::shared_ptr<nn::MlExtLayer>> linearLayers1;
    std::vector<std::shared_ptr<nn::MlExtLayer>> nonLinearLayers1;
    std::shared_ptr<nn::MlExtLayer> gruLayer1;
    std::vector<std::shared_ptr<nn::MlExtLayer>> linearLayers2;
    std::vector<std::shared_ptr<nn::MlExtLayer>> nonLinearLayers2;
    std::shared_ptr<nn::MlExtLayer> gruLayer2;
    std::shared_ptr<nn::MlExtLayer> gruResetLayer1;
    std::shared_ptr<nn::MlExtLayer> gruResetLayer2;
    std::shared_ptr<nn::MlExtLayer> lastLayer;
    std::shared_ptr<nn::MlExtLayer> sigmoid;
};

class GruSepDenseExecutableNetwork : public GruExecutableNetworkBase {
public:
    explicit GruSepDenseExecutableNetwork(const std::shared_ptr<GruSepDenseExecutableNetworkRuntime>& runtime);
    ~GruSepDenseExecutableNetwork() override = default;

    void evaluate() override;

private:
    std::shared_ptr<GruSepDenseExecutableNetworkRuntime> runtime;
};

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
