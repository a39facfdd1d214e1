#pragma once

#include <cstdint>
#include <string>

namespace MUREL {
namespace INFER {
namespace GRU {

// Network class of a weight file, chosen by the text of its "Version" record.
enum class NetworkType : int32_t {
    Invalid = 0,
    LayerNorm = 1,      // "0.0.6", "VAD_0.0.2"
    LayerNormFp16 = 2,  // "0.0.6_fp16" (16-bit weights; not loadable)
    Mini = 3,           // "ZNR_0.0.1"
    MiniLora = 4,       // "ZNR_2.0.0"
    MiniFp16 = 5,       // "ZNR_0.0.1_fp16" (16-bit weights; not loadable)
    Modify = 6,         // "0.0.5"
    ModifyVad = 7,      // "VAD_0.0.1"
    SepDense = 8,       // "0.0.7"
};

// Exact, case-sensitive match of the whole text; Invalid for anything else.
NetworkType getGruNetworkType(const std::string& version);

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
