/*
 * Maps a GRU network type to the network class and runtime class that serve it, and builds both
 * through createExecNetworkAndRuntime with the weight and the runtime cache. Each supported type
 * has exactly one case. Any other value, such as the LayerNormFp16 and MiniFp16 types that the
 * version table also yields, or Invalid, reaches the throw below the switch.
 */
#include "gru_executable_network_factory.h"

#include "gru_layer_norm_executable_network.h"
#include "gru_mini_executable_network.h"
#include "gru_mini_lora_executable_network.h"
#include "gru_modify_executable_network.h"
#include "gru_modify_vad_executable_network.h"
#include "gru_sep_dense_executable_network.h"
#include "murel_exceptions.h"

namespace MUREL {
namespace INFER {

std::shared_ptr<IExecutableNetwork> GruExecutableNetworkFactory::create(
    const ExecutableNetworkConfiguration& configuration, const Weight* weight, GRU::NetworkType type,
    RuntimeCache& cache) {
    switch (type) {
        case GRU::NetworkType::LayerNorm:
            return createExecNetworkAndRuntime<GRU::GruLayerNormExecutableNetwork,
                                               GRU::GruLayerNormExecutableNetworkRuntime, true>(
                configuration, weight, cache);
        case GRU::NetworkType::Mini:
            return createExecNetworkAndRuntime<GRU::GruMiniExecutableNetwork,
                                               GRU::MINI::GruMiniExecutableNetworkRuntime, true>(
                configuration, weight, cache);
        case GRU::NetworkType::MiniLora:
            return createExecNetworkAndRuntime<GRU::GruMiniLoraExecutableNetwork,
                                               GRU::MINI::GruMiniLoraExecutableNetworkRuntime, true>(
                configuration, weight, cache);
        case GRU::NetworkType::Modify:
            return createExecNetworkAndRuntime<GRU::GruModifyExecutableNetwork,
                                               GRU::GruModifyExecutableNetworkRuntime, true>(
                configuration, weight, cache);
        case GRU::NetworkType::ModifyVad:
            return createExecNetworkAndRuntime<GRU::GruModifyVadExecutableNetwork,
                                               GRU::GruModifyVadExecutableNetworkRuntime, true>(
                configuration, weight, cache);
        case GRU::NetworkType::SepDense:
            return createExecNetworkAndRuntime<GRU::GruSepDenseExecutableNetwork,
                                               GRU::GruSepDenseExecutableNetworkRuntime, true>(
                configuration, weight, cache);
        // Types without a case leave the switch here and end in the exception, so adding a type
        // means adding its case above.
        default:
            break;
    }
    throw COMMON::TavikInvalidParameterException(
        "GruExecutableNetworkFactory::create: Unsupported GRU network type");
}

}  // namespace INFER
}  // namespace MUREL
