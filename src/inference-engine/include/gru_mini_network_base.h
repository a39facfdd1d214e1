#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "murel_blas.h"
#include "murel_executable_network.h"
#include "murel_nn_layer.h"
#include "murel_nn_linear.h"
#include "murel_nn_sequential.h"
#include "murel_tensor.h"

// What the single-gate noise networks (full-rank and low-rank) have in common: the
// cell step around their maps, the shared runtime and the per-stream network.

namespace MUREL {
namespace INFER {

class Weight;

namespace GRU {
namespace MINI {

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
// written over h in u, and a three-layer head over n. Subclasses supply the maps.
class GruMiniModuleBase : public nn::Layer {
public:
    ~GruMiniModuleBase() override = default;

    // Updates the state part of `input` in place and returns the head's output.
    BLAS::Tensor forward(BLAS::Tensor&& input) override;
    // A step must write its new state into its input: nothing is computed here.
    BLAS::Tensor forward(const BLAS::Tensor& input) override;

    size_t stateSize() const { return stateShape[0]; }

protected:
    using Maps = std::vector<std::shared_ptr<nn::Layer>>;

    GruMiniModuleBase();

    // gate = maps + sigmoid, candidate = maps + tanh, head = three maps joined by
    // relu and closed by sigmoid.
    void buildSequences(const Maps& gateMaps, const Maps& candidateMaps, const Maps (&headMaps)[3]);

    // From u = [h, x] and the gate in `ws.gate`: kept = z*h, and the candidate's
    // input [kept, x] in `ws.candidateInput` (already of u's length).
    void keepState(const std::vector<float>& u, GruMiniWorkspace& ws) const;
    // Writes z*n + kept over the state part of u.
    void writeState(GruMiniWorkspace& ws, std::vector<float>& u) const;

    static std::shared_ptr<nn::Linear> makeLinear(const BLAS::Tensor& weight, const BLAS::Tensor& bias);
    static void resizeTo(std::vector<float>& buffer, size_t length);

    std::shared_ptr<BLAS::MurelBlas> blas;
    std::shared_ptr<nn::Sequential> gate;
    std::shared_ptr<nn::Sequential> candidate;
    std::shared_ptr<nn::Sequential> head;
    std::vector<size_t> stateShape;
};

// Shared, read-only part: the weights and their module. One per model file and device.
template <typename Params, typename Module, typename Workspace>
class GruMiniRuntimeBase : public IExecutableNetworkRuntime {
public:
    explicit GruMiniRuntimeBase(const Weight* weight);
    ~GruMiniRuntimeBase() override = default;

    size_t inputSize() const { return module.inputSize(); }
    size_t stateSize() const { return stateSizeValue; }
    size_t outputSize() const { return module.outputSize(); }

    // Updates the state part of `input` in place; returns the gains.
    BLAS::Tensor run(BLAS::Tensor& input);
    // The same into `output` (outputSize() values) with the caller's scratch.
    void run(BLAS::Tensor& input, Workspace& workspace, BLAS::Tensor& output) const;

private:
    Params params;
    Module module;
    size_t stateSizeValue;
};

}  // namespace MINI

// One stream of a single-gate network. Its "Input" tensor reports the whole cell
// input {1, H + F} but points past the state: callers write exactly the F features
// there. Neither tensor can be reshaped, and the state cannot be reset. Errors name
// the concrete network class.
template <typename Runtime, typename Workspace>
class GruMiniExecutableNetworkBase : public IExecutableNetwork {
public:
    ~GruMiniExecutableNetworkBase() override = default;

    std::vector<Tensor>& getInputs() override { return inputs; }
    std::vector<Tensor>& getOutputs() override { return outputs; }
    void reshapeTensor(const Tensor& tensor, const std::vector<int64_t>& shape) override;
    void evaluate() override;
    void reset() override;

protected:
    // Keeps the runtime without reading it: the subclass checks it first, then
    // calls bindTensors().
    GruMiniExecutableNetworkBase(const std::shared_ptr<Runtime>& runtime, const char* name);
    void bindTensors();

private:
    std::string className;
    std::shared_ptr<Runtime> runtime;
    BLAS::Tensor inputTensor;
    BLAS::Tensor outputTensor;
    std::vector<Tensor> inputs;
    std::vector<Tensor> outputs;
    Workspace workspace;
};

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
