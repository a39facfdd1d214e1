#include <string>
#include <vector>

#include "gru_sep_dense_executable_network.h"
#include "weight.h"

namespace MUREL {
namespace INFER {
namespace GRU {

namespace {

const std::string kLinearWeightsKey = "WeightLinears";
const std::string kLinearBiasesKey = "BiasLinears";
const std::string kNonLinearWeightsKey = "WeightNonLinears";
const std::string kNonLinearBiasesKey = "BiasNonLinears";
const std::string kGruWeightKey = "WeightGRUs";
const std::string kGruBiasKey = "BiasGRUs";
const std::string kGruResetWeightKey = "WeightGRU_resets";
const std::string kGruResetBiasKey = "BiasGRU_resets";
const std::string kFirstPostfix = "1";
const std::string kSecondPostfix = "2";

template <typename T>
const T& strict(const Weight* weight, const std::string& key) {
    return weight->records.getReference<T>(key);
}

}  // namespace

GruSepDenseParams::GruSepDenseParams(const Weight* weight)
    : first(weight, kLinearWeightsKey + kFirstPostfix, kLinearBiasesKey + kFirstPostfix,
            kNonLinearWeightsKey + kFirstPostfix, kNonLinearBiasesKey + kFirstPostfix,
            kGruWeightKey + kFirstPostfix, kGruBiasKey + kFirstPostfix),
      second(weight, kLinearWeightsKey + kSecondPostfix, kLinearBiasesKey + kSecondPostfix,
             kNonLinearWeightsKey + kSecondPostfix, kNonLinearBiasesKey + kSecondPostfix,
             kGruWeightKey + kSecondPostfix, kGruBiasKey + kSecondPostfix),
      linearNormBiases(strict<std::vector<std::vector<float>>>(weight, "BiasLinearNorm")),
      nonLinearNormBiases(strict<std::vector<std::vector<float>>>(weight, "BiasNonLinearNorm")),
      linearNormGains(strict<std::vector<std::vector<float>>>(weight, "GainLinearNorm")),
      nonLinearNormGains(strict<std::vector<std::vector<float>>>(weight, "GainNonLinearNorm")),
      gruResetWeight1(strict<Containers::Matrix>(weight, kGruResetWeightKey + kFirstPostfix)),
      gruResetBias1(strict<std::vector<float>>(weight, kGruResetBiasKey + kFirstPostfix)),
      gruResetWeight2(strict<Containers::Matrix>(weight, kGruResetWeightKey + kSecondPostfix)),
      gruResetBias2(strict<std::vector<float>>(weight, kGruResetBiasKey + kSecondPostfix)),
      lastWeight(strict<Containers::Matrix>(weight, "Wlast")),
      lastBias(strict<std::vector<float>>(weight, "Blast")) {}

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
