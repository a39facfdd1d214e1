#include <string>
#include <vector>

#include "gru_mini_executable_network.h"
#include "gru_mini_lora_executable_network.h"
#include "murel_exceptions.h"
#include "weight.h"

// The record look-ups of both single-gate networks: the same keys, with one GRU map
// (full rank) or a list of factors (low rank) under "WeightGRU" and "BaesGRU".

namespace MUREL {
namespace INFER {
namespace GRU {
namespace MINI {

namespace {

const char* const kLinearWeightsKey = "WeightLinear";
const char* const kLinearBiasesKey = "BaesLinear";
const char* const kGruWeightKey = "WeightGRU";
const char* const kGruBiasKey = "BaesGRU";

// `owner` names the refusing constructor.
const Containers::AnyMap& recordsOf(const Weight* weight, const char* owner) {
    if (weight == nullptr) {
        throw COMMON::TavikInvalidParameterException(std::string(owner) + ": weight is nullptr");
    }
    return weight->records;
}

}  // namespace

GruMiniParams::GruMiniParams(const Weight* weight)
    : linearWeights(recordsOf(weight, "GruMiniParams::GruMiniParams")
                        .getReference<std::vector<BLAS::Tensor>>(kLinearWeightsKey)),
      linearBiases(weight->records.getReference<std::vector<BLAS::Tensor>>(kLinearBiasesKey)),
      gruWeight(weight->records.getReference<BLAS::Tensor>(kGruWeightKey)),
      gruBias(weight->records.getReference<BLAS::Tensor>(kGruBiasKey)) {}

GruMiniLoraParams::GruMiniLoraParams(const Weight* weight)
    : linearWeights(recordsOf(weight, "GruMiniLoraParams::GruMiniLoraParams")
                        .getReference<std::vector<BLAS::Tensor>>(kLinearWeightsKey)),
      linearBiases(weight->records.getReference<std::vector<BLAS::Tensor>>(kLinearBiasesKey)),
      gruWeights(weight->records.getReference<std::vector<BLAS::Tensor>>(kGruWeightKey)),
      gruBiases(weight->records.getReference<std::vector<BLAS::Tensor>>(kGruBiasKey)) {}

}  // namespace MINI
}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
