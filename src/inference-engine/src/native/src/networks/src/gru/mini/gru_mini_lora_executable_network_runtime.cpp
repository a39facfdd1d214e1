/*
 * Low-rank mini GRU runtime that builds its module from the loaded parameters, caches the state
 * size, and forwards both run overloads to the module.
 */
#include <utility>

#include "gru_mini_lora_executable_network.h"

namespace MUREL {
namespace INFER {
namespace GRU {
namespace MINI {

GruMiniLoraExecutableNetworkRuntime::GruMiniLoraExecutableNetworkRuntime(const Weight* weight)
    : params(weight), module(params), stateSizeValue(module.stateSize()) {}

BLAS::Tensor GruMiniLoraExecutableNetworkRuntime::run(BLAS::Tensor& input) {
    return module.forward(std::move(input));
}

void GruMiniLoraExecutableNetworkRuntime::run(BLAS::Tensor& input, GruMiniLoraWorkspace& workspace,
                                              BLAS::Tensor& output) const {
    // Writes into the output's existing buffer, so the output tensor must already have the
    // module's output length.
    module.step(input, workspace, output.data().data(), output.data().size());
}

}  // namespace MINI
}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
