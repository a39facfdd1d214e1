/*
 * Adapts the VAD GRU runtime to a network whose tensors all point into buffers it owns. The input
 * buffer carries kInputLength features in and the runtime's scalar result out, and the state
 * buffer is published as both the second input and the second output. evaluate restores the input
 * buffer's length and repoints every tensor after each run, on failure too, before the exception
 * goes on. Reshape and reset throw.
 */
#include "gru_modify_vad_executable_network.h"

#include "murel_assert.h"
#include "murel_exceptions.h"

namespace MUREL {
namespace INFER {
namespace GRU {

namespace {

Tensor describe(const char* name, std::vector<int64_t> shape, void* data, int32_t layout) {
    Tensor tensor;
    tensor.data = data;
    tensor.info.name = name;
    tensor.info.shape = std::move(shape);
    tensor.info.precision = TensorPrecision::FP32;
    tensor.info.layout = layout;
    return tensor;
}

}  // namespace

GruModifyVadExecutableNetwork::GruModifyVadExecutableNetwork(
    const std::shared_ptr<GruModifyVadExecutableNetworkRuntime>& runtime)
    : GruExecutableNetworkBase(runtime ? runtime->GetStateSize() : 0), runtime(runtime) {
    MUREL_ASSERT_AT(runtime != nullptr,
                    "GruModifyVadExecutableNetwork::GruModifyVadExecutableNetwork: runtimeNetworkPtr is nullptr.", 16);
    // Zero-filled so the first frame starts from a known buffer of kInputLength floats.
    inputBuffer.resize(kInputLength, 0.0f);
    // Order matters: slot 0 is the features, slot 1 the shared state, matching outputs below.
    inputs = {getInputTensor(), getStateTensor()};
    outputs = {getOutputTensor(), getStateTensor()};
}

Tensor GruModifyVadExecutableNetwork::getInputTensor() {
    return describe("Input", {1, static_cast<int64_t>(inputBuffer.size())}, inputBuffer.data(), kNativeLayout);
}

// The result is the first float of the input buffer.
Tensor GruModifyVadExecutableNetwork::getOutputTensor() {
    return describe("Output", {1}, inputBuffer.data(), kScalarLayout);
}

// Resizing a vector can move its storage, so every tensor is pointed at the buffers again after
// each run.
void GruModifyVadExecutableNetwork::validateTensorsData() {
    inputs[0].data = inputBuffer.data();
    outputs[0].data = inputBuffer.data();
    inputs[1].data = stateBuffer.data();
    outputs[1].data = stateBuffer.data();
}

void GruModifyVadExecutableNetwork::reshapeTensor(const Tensor& /*tensor*/, const std::vector<int64_t>& /*shape*/) {
    throw COMMON::TavikInvalidParameterException(
        "GruModifyVadExecutableNetwork::reshapeTensor: Reshape not supported for vad");
}

void GruModifyVadExecutableNetwork::evaluate() {
    try {
        runtime->run(inputBuffer, stateBuffer, outputBuffer, workspace);
    } catch (...) {
        // A failed run leaves the working vector in the input buffer, at any length;
        // the caller's next frame writes kInputLength floats there regardless.
        inputBuffer.resize(kInputLength, 0.0f);
        validateTensorsData();
        throw;
    }
    // The runtime leaves a single result float in the buffer; growing it back to kInputLength pads
    // with zeros and keeps the result first, where getOutputTensor reads it.
    inputBuffer.resize(kInputLength, 0.0f);
    validateTensorsData();
}

void GruModifyVadExecutableNetwork::reset() {
    throw COMMON::TavikRuntimeErrorException("GruModifyVadExecutableNetwork::reset: Not implemented");
}

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
