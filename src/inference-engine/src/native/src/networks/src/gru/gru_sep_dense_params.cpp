/*
 * Builds the parameter set of a two-stage GRU network from the named records of a loaded Weight.
 * Each of the two stages, `first` and `second`, gets six keys made by appending "1" or "2" to a
 * shared stem. The shared normalization biases and gains, the per-stage reset weight and bias, and
 * the last layer are each looked up under their own key. Every look-up goes through `strict`, so
 * the caller must pass a non-null weight.
 */
#include <string>
#include <vector>

#include "gru_sep_dense_executable_network.h"
#include "weight.h"

namespace MUREL {
namespace INFER {
namespace GRU {

namespace {

constexpr const char* kLinearWeightsKey = "WeightLinears";
constexpr const char* kLinearBiasesKey = "BiasLinears";
constexpr const char* kNonLinearWeightsKey = "WeightNonLinears";
constexpr const char* kNonLinearBiasesKey = "BiasNonLinears";
constexpr const char* kGruWeightKey = "WeightGRUs";
constexpr const char* kGruBiasKey = "BiasGRUs";
constexpr const char* kGruResetWeightKey = "WeightGRU_resets";
constexpr const char* kGruResetBiasKey = "BiasGRU_resets";
constexpr const char* kFirstPostfix = "1";
constexpr const char* kSecondPostfix = "2";

// Joins a stem and a postfix, so keyOf("WeightLinears", "1") gives "WeightLinears1".
std::string keyOf(const char* stem, const char* postfix) { return std::string(stem) + postfix; }

template <typename T>
const T& strict(const Weight* weight, const std::string& key) {
    return weight->records.getReference<T>(key);
}

}  // namespace

// Members are initialized in their declaration order in the class, not in the order of this list,
// so any member that reads another depends on the header.
GruSepDenseParams::GruSepDenseParams(const Weight* weight)
    : first(weight, keyOf(kLinearWeightsKey, kFirstPostfix), keyOf(kLinearBiasesKey, kFirstPostfix),
            keyOf(kNonLinearWeightsKey, kFirstPostfix), keyOf(kNonLinearBiasesKey, kFirstPostfix),
            keyOf(kGruWeightKey, kFirstPostfix), keyOf(kGruBiasKey, kFirstPostfix)),
      second(weight, keyOf(kLinearWeightsKey, kSecondPostfix), keyOf(kLinearBiasesKey, kSecondPostfix),
             keyOf(kNonLinearWeightsKey, kSecondPostfix), keyOf(kNonLinearBiasesKey, kSecondPostfix),
             keyOf(kGruWeightKey, kSecondPostfix), keyOf(kGruBiasKey, kSecondPostfix)),
      linearNormBiases(strict<std::vector<std::vector<float>>>(weight, "BiasLinearNorm")),
      nonLinearNormBiases(strict<std::vector<std::vector<float>>>(weight, "BiasNonLinearNorm")),
      linearNormGains(strict<std::vector<std::vector<float>>>(weight, "GainLinearNorm")),
      nonLinearNormGains(strict<std::vector<std::vector<float>>>(weight, "GainNonLinearNorm")),
      gruResetWeight1(strict<Containers::Matrix>(weight, keyOf(kGruResetWeightKey, kFirstPostfix))),
      gruResetBias1(strict<std::vector<float>>(weight, keyOf(kGruResetBiasKey, kFirstPostfix))),
      gruResetWeight2(strict<Containers::Matrix>(weight, keyOf(kGruResetWeightKey, kSecondPostfix))),
      gruResetBias2(strict<std::vector<float>>(weight, keyOf(kGruResetBiasKey, kSecondPostfix))),
      lastWeight(strict<Containers::Matrix>(weight, "Wlast")),
      lastBias(strict<std::vector<float>>(weight, "Blast")) {}

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
