#include "gru_network_type.h"

#include <cstddef>

namespace MUREL {
namespace INFER {
namespace GRU {

namespace {

struct VersionEntry {
    const char* text;
    NetworkType type;
};

// Plain constants: nothing to construct, so the table is usable from any
// static initialiser.
constexpr VersionEntry kVersions[] = {
    {"0.0.6", NetworkType::LayerNorm},
    {"VAD_0.0.2", NetworkType::LayerNorm},
    {"0.0.6_fp16", NetworkType::LayerNormFp16},
    {"ZNR_0.0.1", NetworkType::Mini},
    {"ZNR_2.0.0", NetworkType::MiniLora},
    {"ZNR_0.0.1_fp16", NetworkType::MiniFp16},
    {"0.0.5", NetworkType::Modify},
    {"VAD_0.0.1", NetworkType::ModifyVad},
    {"0.0.7", NetworkType::SepDense},
};

}  // namespace

NetworkType getGruNetworkType(const std::string& version) {
    for (const auto& entry : kVersions) {
        if (version == entry.text) {
            return entry.type;
        }
    }
    return NetworkType::Invalid;
}

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
