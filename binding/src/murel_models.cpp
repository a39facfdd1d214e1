#include "murel_models.h"

#include <cstdint>

#include "murel_oxu_blob_loader.h"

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

// The built-in containers are constant data of the library: every session of a process
// can share one parse of each instead of parsing and copying it again.
ModelView permanent(const uint8_t* begin, const uint8_t* end) {
    const ModelView v = view(begin, end);
    MUREL::OxuReader::OxuBlobLoader::registerPermanentImage(v.data, v.size);
    return v;
}

}  // namespace

ModelView MUREL_OVRA_PRO_V1() {
    static const ModelView v = permanent(murel_model_ovra_pro_v1_begin, murel_model_ovra_pro_v1_end);
    return v;
}

ModelView MUREL_OVRA_TEL_V2() {
    static const ModelView v = permanent(murel_model_ovra_tel_v2_begin, murel_model_ovra_tel_v2_end);
    return v;
}

}  // namespace models
}  // namespace plugins_murel
