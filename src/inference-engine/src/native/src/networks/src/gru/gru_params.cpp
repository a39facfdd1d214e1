/*
 * Binds GRU parameters to named records of a loaded Weight. The first constructor reads fixed
 * record names with empty defaults, the second reads caller-given keys by type through
 * records.getReference, and GruModifyParams adds layer-norm gains and biases and a reset-gate
 * matrix and bias. A null weight throws from checked in the first initialiser, before any other
 * initialiser dereferences it.
 */
#include "gru_params.h"

#include "murel_exceptions.h"
#include "weight.h"

namespace MUREL {
namespace INFER {
namespace GRU {

namespace {

// Returns the weight it was given, so it can sit inside a member initialiser and still fail before
// any dereference.
const Weight& checked(const Weight* weight) {
    if (weight == nullptr) {
        throw COMMON::TavikInvalidParameterException("GruParams::GruParams: weight is nullptr");
    }
    return *weight;
}

}  // namespace

GruParams::GruParams(const Weight* weight)
    : linearWeights(checked(weight).getReference("WeightLinear", emptyMatrices)),
      linearBiases(weight->getReference("BaesLinear", emptyVectors)),
      nonLinearWeights(weight->getReference("WeightNonLinear", emptyMatrices)),
      nonLinearBiases(weight->getReference("BaesNonLinear", emptyVectors)),
      gruWeight(weight->getReference("WeightGRU", emptyMatrix)),
      gruBias(weight->getReference("BaesGRU", emptyVector)) {}

GruParams::GruParams(const Weight* weight, const std::string& linearWeightsKey,
                     const std::string& linearBiasesKey, const std::string& nonLinearWeightsKey,
                     const std::string& nonLinearBiasesKey, const std::string& gruWeightKey,
                     const std::string& gruBiasKey)
    : linearWeights(checked(weight).records.getReference<std::vector<Containers::Matrix>>(linearWeightsKey)),
      linearBiases(weight->records.getReference<std::vector<std::vector<float>>>(linearBiasesKey)),
      nonLinearWeights(weight->records.getReference<std::vector<Containers::Matrix>>(nonLinearWeightsKey)),
      nonLinearBiases(weight->records.getReference<std::vector<std::vector<float>>>(nonLinearBiasesKey)),
      gruWeight(weight->records.getReference<Containers::Matrix>(gruWeightKey)),
      gruBias(weight->records.getReference<std::vector<float>>(gruBiasKey)) {}

GruModifyParams::GruModifyParams(const Weight* weight)
    : GruParams(weight),
      linearNormBiases(weight->getReference("BiasLinearNorm", emptyVectors)),
      nonLinearNormBiases(weight->getReference("BiasNonLinearNorm", emptyVectors)),
      linearNormGains(weight->getReference("GainLinearNorm", emptyVectors)),
      nonLinearNormGains(weight->getReference("GainNonLinearNorm", emptyVectors)),
      gruResetWeight(weight->getReference("WeightGRU_reset", emptyMatrix)),
      gruResetBias(weight->getReference("BiasGRU_reset", emptyVector)) {}

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
