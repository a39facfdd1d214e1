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

// Weights of the low-rank single-gate network, stored outputs x inputs: every map
// W is kept as two factors A [r, inputs] and B [outputs, r], W v = B (A v).
// References into the weight record; missing or differently typed records throw
// std::logic_error.
struct GruMiniLoraParams {
    explicit GruMiniLoraParams(const Weight* weight);

    const std::vector<BLAS::Tensor>& linearWeights;  // "WeightLinear": A0, B0 (candidate), A1, B1 .. A3, B3 (head)
    const std::vector<BLAS::Tensor>& linearBiases;   // "BaesLinear": b0 .. b3
    const std::vector<BLAS::Tensor>& gruWeights;     // "WeightGRU": Ag, Bg
    const std::vector<BLAS::Tensor>& gruBiases;      // "BaesGRU": bg
};
using GruMiniBaseWeights = GruMiniLoraParams;

// Scratch vectors of one stream; sized on the first step, reused afterwards.
struct GruMiniLoraWorkspace : GruMiniWorkspace {
    std::vector<float> rank;  // A v of the map being computed (the longest rank)
};

// The cell of GruMiniModuleBase with every map factorised.
class GruMiniLoraModule : public GruMiniModuleBase {
public:
    // Asserts the four list counts (2, 8, 1, 4), then builds the maps. A state
    // longer than the cell input is refused too: it would be read past u's end.
    explicit GruMiniLoraModule(const GruMiniBaseWeights& weights);
    ~GruMiniLoraModule() override = default;

    // The step of forward(Tensor&&) on caller-owned buffers: allocates nothing once
    // the workspace has its lengths. `output` receives outputSize() floats.
    void step(BLAS::Tensor& input, GruMiniLoraWorkspace& workspace, float* output,
              size_t outputLength) const;

    size_t inputSize() const { return gateA->inputSize(); }
    size_t outputSize() const { return headB[2]->outputSize(); }

private:
    // The same layers as in the sequences, for the buffer-based step.
    std::shared_ptr<nn::Linear> gateA, gateB;
    std::shared_ptr<nn::Linear> candidateA, candidateB;
    std::shared_ptr<nn::Linear> headA[3], headB[3];
};

extern template class GruMiniRuntimeBase<GruMiniLoraParams, GruMiniLoraModule, GruMiniLoraWorkspace>;

// Shared, read-only part: the weights' module. One per model file and device.
class GruMiniLoraExecutableNetworkRuntime
    : public GruMiniRuntimeBase<GruMiniLoraParams, GruMiniLoraModule, GruMiniLoraWorkspace> {
public:
    explicit GruMiniLoraExecutableNetworkRuntime(const Weight* weight) : GruMiniRuntimeBase(weight) {}
    ~GruMiniLoraExecutableNetworkRuntime() override = default;
};

}  // namespace MINI

extern template class GruMiniExecutableNetworkBase<MINI::GruMiniLoraExecutableNetworkRuntime, MINI::GruMiniLoraWorkspace>;

// The low-rank noise network of one stream, driven exactly like the production one
// (see GruMiniExecutableNetworkBase).
class GruMiniLoraExecutableNetwork
    : public GruMiniExecutableNetworkBase<MINI::GruMiniLoraExecutableNetworkRuntime, MINI::GruMiniLoraWorkspace> {
public:
    explicit GruMiniLoraExecutableNetwork(const std::shared_ptr<MINI::GruMiniLoraExecutableNetworkRuntime>& runtime);
    ~GruMiniLoraExecutableNetwork() override = default;
};

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
