#pragma once

#include <string>
#include <vector>

#include "murel_matrix.h"

namespace MUREL {
namespace INFER {

class Weight;

namespace GRU {

// Weights of the matrix-based networks (stored inputs x outputs): references into
// the weight record, which outlives every runtime. The lenient constructor points a
// missing or differently typed record at an owned empty default, so the runtimes
// find unusable weights by their sizes. Not copyable: the references may point
// into the object itself.
class GruParams {
public:
    explicit GruParams(const Weight* weight);
    // Strict: each key must hold the expected type, else std::logic_error.
    GruParams(const Weight* weight, const std::string& linearWeightsKey,
              const std::string& linearBiasesKey, const std::string& nonLinearWeightsKey,
              const std::string& nonLinearBiasesKey, const std::string& gruWeightKey,
              const std::string& gruBiasKey);
    GruParams(const GruParams&) = delete;
    GruParams& operator=(const GruParams&) = delete;

protected:
    const std::vector<Containers::Matrix> emptyMatrices;
    const std::vector<std::vector<float>> emptyVectors;
    const Containers::Matrix emptyMatrix;
    const std::vector<float> emptyVector;

public:
    const std::vector<Containers::Matrix>& linearWeights;          // "WeightLinear"
    const std::vector<std::vector<float>>& linearBiases;           // "BaesLinear"
    const std::vector<Containers::Matrix>& nonLinearWeights;       // "WeightNonLinear"
    const std::vector<std::vector<float>>& nonLinearBiases;        // "BaesNonLinear"
    const Containers::Matrix& gruWeight;                           // "WeightGRU"
    const std::vector<float>& gruBias;                             // "BaesGRU"
};

// GruParams plus the layer-norm and reset-gate records, all read leniently.
class GruModifyParams : public GruParams {
public:
    explicit GruModifyParams(const Weight* weight);

    const std::vector<std::vector<float>>& linearNormBiases;       // "BiasLinearNorm"
    const std::vector<std::vector<float>>& nonLinearNormBiases;    // "BiasNonLinearNorm"
    const std::vector<std::vector<float>>& linearNormGains;        // "GainLinearNorm"
    const std::vector<std::vector<float>>& nonLinearNormGains;     // "GainNonLinearNorm"
    const Containers::Matrix& gruResetWeight;                      // "WeightGRU_reset"
    const std::vector<float>& gruResetBias;                        // "BiasGRU_reset"
};

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
