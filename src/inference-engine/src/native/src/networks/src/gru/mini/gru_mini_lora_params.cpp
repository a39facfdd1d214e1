/*
 * Resolves the four tensor-list records that the low-rank mini GRU network reads from a loaded
 * Weight. The key strings are matched exactly as written.
 */
#include <vector>

#include "gru_mini_lora_executable_network.h"
#include "murel_exceptions.h"
#include "weight.h"

namespace MUREL {
namespace INFER {
namespace GRU {
namespace MINI {

namespace {

const char* const kLinearWeightsKey = "WeightLinear";
const char* const kLinearBiasesKey = "BaesLinear";
const char* const kGruWeightsKey = "WeightGRU";
const char* const kGruBiasesKey = "BaesGRU";

// Refuses a null weight before any record is read.
const Containers::AnyMap& recordsOf(const Weight* weight) {
    if (weight == nullptr) {
        throw COMMON::TavikInvalidParameterException("GruMiniLoraParams::GruMiniLoraParams: weight is nullptr");
    }
    return weight->records;
}

}  // namespace

// Only the first look-up goes through the null check. The later `weight->records` reads are
// protected only if `linearWeights` is declared first in the class.
GruMiniLoraParams::GruMiniLoraParams(const Weight* weight)
    : linearWeights(recordsOf(weight).getReference<std::vector<BLAS::Tensor>>(kLinearWeightsKey)),
      linearBiases(weight->records.getReference<std::vector<BLAS::Tensor>>(kLinearBiasesKey)),
      gruWeights(weight->records.getReference<std::vector<BLAS::Tensor>>(kGruWeightsKey)),
      gruBiases(weight->records.getReference<std::vector<BLAS::Tensor>>(kGruBiasesKey)) {}

}  // namespace MINI
}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
