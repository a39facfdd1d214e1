#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "murel_blas.h"
#include "murel_executable_network.h"
#include "murel_matrix.h"
#include "murel_ml_ext_layer.h"

namespace MUREL {
namespace INFER {
namespace GRU {

// Scratch vectors of one stream for a shared runtime's run(). They reach their
// final lengths on the first frame; later frames allocate nothing. A reference to
// a buffer stays valid while more buffers are added (a deque grows at its end
// without moving its elements).
class GruWorkspace {
public:
    std::vector<float>& buffer(size_t index) {
        if (index >= buffers.size()) {
            buffers.resize(index + 1);
        }
        return buffers[index];
    }

private:
    std::deque<std::vector<float>> buffers;
};

// Read-only part of a matrix-based network, shared by every network of one model
// file and device: nothing in it changes after construction.
class GruExecutableNetworkRuntime : public IExecutableNetworkRuntime {
public:
    GruExecutableNetworkRuntime();
    ~GruExecutableNetworkRuntime() override = default;

    virtual size_t GetStateSize() const;
    // Reads `input` (also used as the working vector: its contents are not the
    // features afterwards), replaces `state` with the new state and fills `output`,
    // with scratch vectors of its own.
    virtual void run(std::vector<float>& input, std::vector<float>& state,
                     std::vector<float>& output) const;
    // The same with the caller's scratch vectors, so that a network's frames allocate
    // nothing.
    virtual void run(std::vector<float>& input, std::vector<float>& state, std::vector<float>& output,
                     GruWorkspace& workspace) const = 0;

    // One linear layer per (weights[i], biases[i]); asserts equal counts.
    void initOperators(const std::vector<Containers::Matrix>& weights,
                       const std::vector<std::vector<float>>& biases,
                       std::vector<std::shared_ptr<nn::MlExtLayer>>& layers);

protected:
    // Steps that several runtimes' run() share. `input` is the caller's features
    // and, as in run(), the working vector.

    // input = [state, input], in place.
    static void prependState(const std::vector<float>& state, std::vector<float>& input);
    // joined = [state, input].
    static void joinStateAndInput(const std::vector<float>& state, const std::vector<float>& input,
                                  std::vector<float>& joined);
    // input = [r * h, x], with h the state and x the features that follow it in `joined`.
    void applyResetGate(const std::vector<float>& resetGate, const std::vector<float>& state,
                        const std::vector<float>& joined, std::vector<float>& input,
                        std::vector<float>& scratch) const;
    // In place: p = (p - mean) / (rms + 1e-6), then p * gain + bias.
    void normalise(std::vector<float>& values, const std::vector<float>& gain,
                   const std::vector<float>& bias, std::vector<float>& scratch) const;

    // Residual block `index` of the layer-normalised networks over its maps' outputs:
    // input = relu(LN(nonLinear)) + LN(linear), with the norm weights of that index
    // in `norms`. Block 0 is the candidate of the GRU update: the state and then the
    // working vector both become the new state.
    template <typename NormParams>
    void normalisedBlock(const NormParams& norms, size_t index, std::vector<float>& linear,
                         std::vector<float>& nonLinear, const std::vector<float>& update,
                         std::vector<float>& state, std::vector<float>& input,
                         std::vector<float>& scratch) const {
        normalise(linear, norms.linearNormGains[index], norms.linearNormBiases[index], scratch);
        normalise(nonLinear, norms.nonLinearNormGains[index], norms.nonLinearNormBiases[index], scratch);
        blas->affectV1ByReluAddV2(nonLinear, linear, input);
        if (index == 0) {
            blas->vectorSymmetricSumWithCoefficient(state, update, input, scratch);
            state.assign(scratch.begin(), scratch.end());
            input.assign(scratch.begin(), scratch.end());
        }
    }

    // Residual block `index` of the networks without normalisation: input =
    // relu(nonLinear) + linear. Block 0 is the candidate of the update; the chain
    // goes on from the block's output, not from the new state.
    void plainBlock(size_t index, std::vector<float>& linear, std::vector<float>& nonLinear,
                    const std::vector<float>& update, std::vector<float>& state, std::vector<float>& input,
                    std::vector<float>& scratch) const;

    size_t stateSize = 0;
    std::shared_ptr<BLAS::MurelBlas> blas;
};

// Per-stream object of a matrix-based network: "Input" and "State" in, "Output" and
// "State" out, all 32-bit float. "Input" is dynamic ({1, -1}) until the caller
// reshapes it; the state buffer is shared by both "State" tensors.
class GruExecutableNetworkBase : public IExecutableNetwork {
public:
    explicit GruExecutableNetworkBase(size_t stateSize);
    ~GruExecutableNetworkBase() override = default;

    std::vector<Tensor>& getInputs() override { return inputs; }
    std::vector<Tensor>& getOutputs() override { return outputs; }
    // Only the network's own "Input" or "Output" element, with a two-dimensional
    // non-negative shape; sizes the input buffer. Throws TavikInvalidParameterException.
    void reshapeTensor(const Tensor& tensor, const std::vector<int64_t>& shape) override;
    void evaluate() override = 0;
    // Zeroes the input, output and state buffers, keeping their lengths.
    void reset() override;

    // Points the tensors at the buffers again (they may have moved).
    virtual void validateTensorsData();
    virtual Tensor getInputTensor();
    virtual Tensor getOutputTensor();
    virtual Tensor getStateTensor();

    static constexpr int32_t kNativeLayout = 5;

protected:
    // evaluate() of the networks whose run() takes the input buffer as it stands:
    // the tensors point at the buffers again afterwards, also when the run throws
    // (it may have moved them first), and "Input" is dynamic again.
    void runAndRepoint(const GruExecutableNetworkRuntime& runtime);

    std::vector<float> inputBuffer;
    std::vector<float> outputBuffer;
    std::vector<float> stateBuffer;
    std::vector<Tensor> inputs;
    std::vector<Tensor> outputs;
    GruWorkspace workspace;
};

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
