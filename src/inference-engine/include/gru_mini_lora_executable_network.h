#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "murel_blas.h"
#include "murel_executable_network.h"
#include "murel_nn_activations.h"
#include "murel_nn_layer.h"
#include "murel_nn_linear.h"
#include "murel_nn_sequential.h"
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
struct GruMiniLoraWorkspace {
    std::vector<float> rank;  // A v of the map being computed (the longest rank)
    std::vector<float> gate;
    std::vector<float> kept;
    std::vector<float> candidateInput;
    std::vector<float> candidate;
    std::vector<float> update;
    std::vector<float> hidden1;
    std::vector<float> hidden2;
    std::vector<float> result;
};

// The single-gate cell and three-layer head of the production network with every
// map factorised: gate z, candidate n, new state z*n + (1-z)*h written over h in
// u = [h, x], head over n.
class GruMiniLoraModule : public nn::Layer {
public:
    // Asserts the four list counts (2, 8, 1, 4), then builds the maps. A state
    // longer than the cell input is refused too: it would be read past u's end.
    explicit GruMiniLoraModule(const GruMiniBaseWeights& weights);
    ~GruMiniLoraModule() override = default;

    // Updates the state part of `input` in place and returns the head's output.
    BLAS::Tensor forward(BLAS::Tensor&& input) override;
    // A step must write its new state into its input: nothing is computed here.
    BLAS::Tensor forward(const BLAS::Tensor& input) override;

    // The step of forward(Tensor&&) on caller-owned buffers: allocates nothing once
    // the workspace has its lengths. `output` receives outputSize() floats.
    void step(BLAS::Tensor& input, GruMiniLoraWorkspace& workspace, float* output,
              size_t outputLength) const;

    size_t inputSize() const { return gateA->inputSize(); }
    size_t stateSize() const { return stateShape[0]; }
    size_t outputSize() const { return headB[2]->outputSize(); }

private:
    std::shared_ptr<BLAS::MurelBlas> blas;
    std::shared_ptr<nn::Sequential> gate;
    std::shared_ptr<nn::Sequential> candidate;
    std::shared_ptr<nn::Sequential> head;
    std::vector<size_t> stateShape;

    // The same layers as in the sequences, for the buffer-based step.
    std::shared_ptr<nn::Linear> gateA, gateB;
    std::shared_ptr<nn::Linear> candidateA, candidateB;
    std::shared_ptr<nn::Linear> headA[3], headB[3];
};

// Shared, read-only part: the weights' module. One per model file and device.
class GruMiniLoraExecutableNetworkRuntime : public IExecutableNetworkRuntime {
public:
    explicit GruMiniLoraExecutableNetworkRuntime(const Weight* weight);
    ~GruMiniLoraExecutableNetworkRuntime() override = default;

    size_t inputSize() const { return module.inputSize(); }
    size_t stateSize() const { return stateSizeValue; }
    size_t outputSize() const { return module.outputSize(); }

    // Updates the state part of `input` in place; returns the gains.
    BLAS::Tensor run(BLAS::Tensor& input);
    // The same into `output` (outputSize() values) with the caller's scratch.
    void run(BLAS::Tensor& input, GruMiniLoraWorkspace& workspace, BLAS::Tensor& output) const;

private:
    GruMiniLoraParams params;
    GruMiniLoraModule module;
    size_t stateSizeValue;
};

}  // namespace MINI

// The low-rank noise network of one stream, driven exactly like the production one:
// "Input" reports {1, H + F} but points past the state, so callers write exactly
// the F features there. Neither tensor can be reshaped, and the state cannot be reset.
class GruMiniLoraExecutableNetwork : public IExecutableNetwork {
public:
    explicit GruMiniLoraExecutableNetwork(const std::shared_ptr<MINI::GruMiniLoraExecutableNetworkRuntime>& runtime);
    ~GruMiniLoraExecutableNetwork() override = default;

    std::vector<Tensor>& getInputs() override { return inputs; }
    std::vector<Tensor>& getOutputs() override { return outputs; }
    void reshapeTensor(const Tensor& tensor, const std::vector<int64_t>& shape) override;
    void evaluate() override;
    void reset() override;

private:
    std::shared_ptr<MINI::GruMiniLoraExecutableNetworkRuntime> runtime;
    BLAS::Tensor inputTensor;
    BLAS::Tensor outputTensor;
    std::vector<Tensor> inputs;
    std::vector<Tensor> outputs;
    MINI::GruMiniLoraWorkspace workspace;
};

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
