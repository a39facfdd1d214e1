/*
 * Holds the shared runtime of the mini GRU networks: the parameters, the module built from them,
 * and the module's state size cached at construction. Explicit instantiations at the end cover the
 * full-rank and low-rank variants. The module is constructed from `params`, so `params` must be
 * declared before `module` in the class.
 */
#include <utility>

#include "gru_mini_executable_network.h"
#include "gru_mini_lora_executable_network.h"

namespace MUREL {
namespace INFER {
namespace GRU {
namespace MINI {

template <typename Params, typename Module, typename Workspace>
GruMiniRuntimeBase<Params, Module, Workspace>::GruMiniRuntimeBase(const Weight* weight)
    : params(weight), module(params), stateSizeValue(module.stateSize()) {}

template <typename Params, typename Module, typename Workspace>
BLAS::Tensor GruMiniRuntimeBase<Params, Module, Workspace>::run(BLAS::Tensor& input) {
    // The input tensor is moved into the module, so the caller's tensor is left moved-from.
    return module.forward(std::move(input));
}

template <typename Params, typename Module, typename Workspace>
void GruMiniRuntimeBase<Params, Module, Workspace>::run(BLAS::Tensor& input, Workspace& workspace,
                                                        BLAS::Tensor& output) const {
    // Passes the output's buffer and its length so that the module's step can refuse a mismatched
    // output size before writing.
    module.step(input, workspace, output.data().data(), output.data().size());
}

// Explicit instantiation makes the template definitions in this file usable from other translation
// units.
template class GruMiniRuntimeBase<GruMiniParams, GruMiniModule, GruMiniWorkspace>;
template class GruMiniRuntimeBase<GruMiniLoraParams, GruMiniLoraModule, GruMiniLoraWorkspace>;

}  // namespace MINI
}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
