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

// Scratch vectors of one stream; sized on the first step, reused afterwards.
struct GruMiniWorkspace {
    std::vector<float> gate;
    std::vector<float> kept;
    std::vector<float> candidateInput;
    std::vector<float> candidate;
    std::vector<float> update;
    std::vector<float> hidden1;
    std::vector<float> hidden2;
    std::vector<float> result;
};

// One cell step over u = [h, x]: gate z, candidate n, new state z*n + (1-z)*h
// written over h in u, and a three-layer head over n.
class GruMiniModule : public nn::Layer {
public:
    // Refuses short weight lists and shapes that do not fit together with
    // TavikInvalidParameterException, so that no step can read out of bounds.
    explicit GruMiniModule(const GruMiniWeights& weights);
    ~GruMiniModule() override = default;

    // Updates the state part of `input` in place and returns the head's output.
    BLAS::Tensor forward(BLAS::Tensor&& input) override;
    // A step must write its new state into its input: nothing is computed here.
    BLAS::Tensor forward(const BLAS::Tensor& input) override;

    // The step of forward(Tensor&&) on caller-owned buffers: allocates nothing once
    // the workspace has its lengths. `output` receives outputSize() floats.
    void step(BLAS::Tensor& input, GruMiniWorkspace& workspace, float* output,
              size_t outputLength) const;

    size_t inputSize() const { return gateLinear->inputSize(); }
    size_t stateSize() const { return stateShape[0]; }
    size_t outputSize() const { return headLinear[2]->outputSize(); }

private:
    std::shared_ptr<BLAS::MurelBlas> blas;
    std::shared_ptr<nn::Sequential> gate;
    std::shared_ptr<nn::Sequential> candidate;
    std::shared_ptr<nn::Sequential> head;
    std::vector<size_t> stateShape;

    // The same layers as in the sequences, for the buffer-based step.
    std::shared_ptr<nn::Linear> gateLinear;
    std::shared_ptr<nn::Linear> candidateLinear;
    std::shared_ptr<nn::Linear> headLinear[3];
};

// Shared, read-only part: the weights' module. One per model file and device.
class GruMiniExecutableNetworkRuntime : public IExecutableNetworkRuntime {
public:
    explicit GruMiniExecutableNetworkRuntime(const Weight* weight);
    ~GruMiniExecutableNetworkRuntime() override = default;

    size_t inputSize() const { return module.inputSize(); }
    size_t stateSize() const { return stateSizeValue; }
    size_t outputSize() const { return module.outputSize(); }

    // Updates the state part of `input` in place; returns the gains.
    BLAS::Tensor run(BLAS::Tensor& input);
    // The same into `output` (outputSize() values) with the caller's scratch.
    void run(BLAS::Tensor& input, GruMiniWorkspace& workspace, BLAS::Tensor& output) const;

private:
    GruMiniParams params;
    GruMiniModule module;
    size_t stateSizeValue;
};

}  // namespace MINI

// The production noise network of one stream. Its "Input" tensor reports the
// whole cell input {1, H + F} but points past the state: callers write exactly the
// F features there. Neither tensor can be reshaped, and the state cannot be reset.
class GruMiniExecutableNetwork : public IExecutableNetwork {
public:
    explicit GruMiniExecutableNetwork(const std::shared_ptr<MINI::GruMiniExecutableNetworkRuntime>& runtime);
    ~GruMiniExecutableNetwork() override = default;

    std::vector<Tensor>& getInputs() override { return inputs; }
    std::vector<Tensor>& getOutputs() override { return outputs; }
    void reshapeTensor(const Tensor& tensor, const std::vector<int64_t>& shape) override;
    void evaluate() override;
    void reset() override;

private:
    std::shared_ptr<MINI::GruMiniExecutableNetworkRuntime> runtime;
    BLAS::Tensor inputTensor;
    BLAS::Tensor outputTensor;
    std::vector<Tensor> inputs;
    std::vector<Tensor> outputs;
    MINI::GruMiniWorkspace workspace;
};

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
