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
    // features afterwards), replaces `state` with the new state and fills `output`.
    virtual void run(std::vector<float>& input, std::vector<float>& state,
                     std::vector<float>& output) const = 0;
    // The same with the caller's scratch vectors, so that a network's frames allocate
    // nothing. Runtimes that keep no scratch use the overload above.
    virtual void run(std::vector<float>& input, std::vector<float>& state, std::vector<float>& output,
                     GruWorkspace& workspace) const;

    // One linear layer per (weights[i], biases[i]); asserts equal counts.
    void initOperators(const std::vector<Containers::Matrix>& weights,
                       const std::vector<std::vector<float>>& biases,
                       std::vector<std::shared_ptr<nn::MlExtLayer>>& layers);

protected:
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
