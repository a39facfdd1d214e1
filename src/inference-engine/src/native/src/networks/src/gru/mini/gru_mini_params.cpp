#include <vector>

#include "gru_mini_executable_network.h"
#include "murel_exceptions.h"
#include "weight.h"

namespace MUREL {
namespace INFER {
namespace GRU {
namespace MINI {

namespace {

const char* const kLinearWeightsKey = "WeightLinear";
const char* const kLinearBiasesKey = "BaesLinear";
const char* const kGruWeightKey = "WeightGRU";
const char* const kGruBiasKey = "BaesGRU";

const Containers::AnyMap& recordsOf(const Weight* weight) {
    if (weight == nullptr) {
        throw COMMON::TavikInvalidParameterException("GruMiniParams::GruMiniParams: weight is nullptr");
    }
    return weight->records;
}

}  // namespace

GruMiniParams::GruMiniParams(const Weight* weight)
    : linearWeights(recordsOf(weight).getReference<std::vector<BLAS::Tensor>>(kLinearWeightsKey)),
      linearBiases(weight->records.getReference<std::vector<BLAS::Tensor>>(kLinearBiasesKey)),
      gruWeight(weight->records.getReference<BLAS::Tensor>(kGruWeightKey)),
      gruBias(weight->records.getReference<BLAS::Tensor>(kGruBiasKey)) {}

}  // namespace MINI
}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
