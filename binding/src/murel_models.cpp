#include "murel_models.h"

#include <cstdint>

extern "C" {
extern const uint8_t murel_model_ovra_pro_v1_begin[];
extern const uint8_t murel_model_ovra_pro_v1_end[];
extern const uint8_t murel_model_ovra_tel_v2_begin[];
extern const uint8_t murel_model_ovra_tel_v2_end[];
}

namespace plugins_murel {
namespace models {

namespace {

ModelView view(const uint8_t* begin, const uint8_t* end) {
    return ModelView(begin, static_cast<size_t>(end - begin));
}

}  // namespace

ModelView MUREL_OVRA_PRO_V1() {
    return view(murel_model_ovra_pro_v1_begin, murel_model_ovra_pro_v1_end);
}

ModelView MUREL_OVRA_TEL_V2() {
    return view(murel_model_ovra_tel_v2_begin, murel_model_ovra_tel_v2_end);
}

}  // namespace models
}  // namespace plugins_murel
