#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "gru_mini_network_base.h"
#include "murel_blas.h"
#include "murel_nn_linear.h"
#include "murel_tensor.h"

namespace MUREL {
namespace INFER {

class Weight;

namespace GRU {
namespace MINI {

// Weights of the single-gate network, stored outputs x inputs: references into
// the weight record. Missing or differently typed records throw std::logic_error.
struct GruMiniParams {
    explicit GruMiniParams(const Weight* weight);

    const std::vector<BLAS::Tensor>& linearWeights;  // "WeightLinear": W0 (candidate), W1..W3 (head)
    const std::vector<BLAS::Tensor>& linearBiases;   // "BaesLinear"
    const BLAS::Tensor& gruWeight;                   // "WeightGRU"
    const BLAS::Tensor& gruBias;                     // "BaesGRU"
};
using GruMiniWeights = GruMiniParams;

// The cell of GruMiniModuleBase with one linear map per gate, candidate and head layer.
class GruMiniModule : public GruMiniModuleBase {
public:
    // Refuses short weight lists and shapes that do not fit together with
    // TavikInvalidParameterException, so that no step can read out of bounds.
    explicit GruMiniModule(const GruMiniWeights& weights);
    ~GruMiniModule() override = default;

    // The step of forward(Tensor&&) on caller-owned buffers: allocates nothing once
    // the workspace has its lengths. `output` receives outputSize() floats.
    void step(BLAS::Tensor& input, GruMiniWorkspace& workspace, float* output,
              size_t outputLength) const;

    size_t inputSize() const { return gateLinear->inputSize(); }
    size_t outputSize() const { return headLinear[2]->outputSize(); }

private:
    // The same layers as in the sequences, for the buffer-based step.
    std::shared_ptr<nn::Linear> gateLinear;
    std::shared_ptr<nn::Linear> candidateLinear;
    std::shared_ptr<nn::Linear> headLinear[3];
};

extern template class GruMiniRuntimeBase<GruMiniParams, GruMiniModule, GruMiniWorkspace>;

// Shared, read-only part: the weights' module. One per model file and device.
class GruMiniExecutableNetworkRuntime
    : public GruMiniRuntimeBase<GruMiniParams, GruMiniModule, GruMiniWorkspace> {
public:
    explicit GruMiniExecutableNetworkRuntime(const Weight* weight) : GruMiniRuntimeBase(weight) {}
    ~GruMiniExecutableNetworkRuntime() override = default;
};

}  // namespace MINI

extern template class GruMiniExecutableNetworkBase<MINI::GruMiniExecutableNetworkRuntime, MINI::GruMiniWorkspace>;

// The production noise network of one stream (see GruMiniExecutableNetworkBase).
class GruMiniExecutableNetwork
    : public GruMiniExecutableNetworkBase<MINI::GruMiniExecutableNetworkRuntime, MINI::GruMiniWorkspace> {
public:
    explicit GruMiniExecutableNetwork(const std::shared_ptr<MINI::GruMiniExecutableNetworkRuntime>& runtime);
    ~GruMiniExecutableNetwork() override = default;
};

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
