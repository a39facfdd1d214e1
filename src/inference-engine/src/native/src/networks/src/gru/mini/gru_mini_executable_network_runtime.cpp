#include <utility>

#include "gru_mini_executable_network.h"

namespace MUREL {
namespace INFER {
namespace GRU {
namespace MINI {

GruMiniExecutableNetworkRuntime::GruMiniExecutableNetworkRuntime(const Weight* weight)
    : params(weight), module(params), stateSizeValue(module.stateSize()) {}

BLAS::Tensor GruMiniExecutableNetworkRuntime::run(BLAS::Tensor& input) {
    return module.forward(std::move(input));
}

void GruMiniExecutableNetworkRuntime::run(BLAS::Tensor& input, GruMiniWorkspace& workspace,
                                          BLAS::Tensor& output) const {
    module.step(input, workspace, output.data().data(), output.data().size());
}

}  // namespace MINI
}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
