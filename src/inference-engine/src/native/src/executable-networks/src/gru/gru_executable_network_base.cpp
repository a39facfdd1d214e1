/*
 * Holds the buffers and tensors of the native GRU networks and keeps the tensors' data pointers in
 * step with the buffers. Input and output are one row whose width reshapeTensor sets. The state
 * tensor sits in both lists and points at one zero-initialised buffer. A derived evaluate() passes
 * its runtime to runAndRepoint(), which runs the cell and then re-points the tensors, since the
 * run may reallocate the buffers.
 */
#include "gru_executable_network_base.h"

#include <algorithm>

#include "murel_exceptions.h"

namespace MUREL {
namespace INFER {
namespace GRU {

namespace {

constexpr const char* kInputName = "Input";
constexpr const char* kOutputName = "Output";
constexpr const char* kStateName = "State";

// Every GRU tensor is FP32 with the native layout; only the name, shape and pointer differ.
Tensor describe(const char* name, std::vector<int64_t> shape, void* data) {
    Tensor tensor;
    tensor.data = data;
    tensor.info.name = name;
    tensor.info.shape = std::move(shape);
    tensor.info.precision = TensorPrecision::FP32;
    tensor.info.layout = GruExecutableNetworkBase::kNativeLayout;
    return tensor;
}

}  // namespace

GruExecutableNetworkBase::GruExecutableNetworkBase(size_t stateSize) : stateBuffer(stateSize, 0.0f) {
    // These calls run during construction, so they resolve to this class's versions, not a derived
    // override; input and output start with an open width and no data.
    inputs = {getInputTensor(), getStateTensor()};
    outputs = {getOutputTensor(), getStateTensor()};
}

Tensor GruExecutableNetworkBase::getInputTensor() { return describe(kInputName, {1, -1}, nullptr); }

Tensor GruExecutableNetworkBase::getOutputTensor() { return describe(kOutputName, {1, -1}, nullptr); }

Tensor GruExecutableNetworkBase::getStateTensor() {
    return describe(kStateName, {1, static_cast<int64_t>(stateBuffer.size())}, stateBuffer.data());
}

void GruExecutableNetworkBase::reshapeTensor(const Tensor& tensor, const std::vector<int64_t>& shape) {
    const std::string& name = tensor.info.name;
    const bool isInput = name == kInputName;
    if (!isInput && name != kOutputName) {
        throw COMMON::TavikInvalidParameterException(
            "GruExecutableNetworkBase::reshapeTensor: Only input and output tensors may be reshaped.");
    }
    int64_t count = 0;
    // An overflowing product is as meaningless as a negative one.
    if (shape.size() != 2 || __builtin_mul_overflow(shape[0], shape[1], &count) || count < 0) {
        throw COMMON::TavikInvalidParameterException(
            "GruExecutableNetworkBase::reshapeTensor: Invalid reshape dimensions.");
    }
    Tensor* own = isInput ? &inputs[0] : &outputs[0];
    // The comparison is by address, so a copy of the tensor is refused even when it has the right
    // name.
    if (&tensor != own) {
        throw COMMON::TavikInvalidParameterException(
            "GruExecutableNetworkBase::reshapeTensor: Invalid tensor to reshape.");
    }
    // resize keeps the existing values and zero-fills any new ones; it may reallocate, hence the
    // re-pointing below.
    inputBuffer.resize(static_cast<size_t>(count), 0.0f);
    own->info.shape = shape;
    inputs[0].data = inputBuffer.data();
}

void GruExecutableNetworkBase::reset() {
    std::fill(inputBuffer.begin(), inputBuffer.end(), 0.0f);
    std::fill(outputBuffer.begin(), outputBuffer.end(), 0.0f);
    std::fill(stateBuffer.begin(), stateBuffer.end(), 0.0f);
}

void GruExecutableNetworkBase::validateTensorsData() {
    inputs[0].data = inputBuffer.data();
    outputs[0].data = outputBuffer.data();
    // The output width follows whatever the run left in outputBuffer.
    outputs[0].info.shape = {1, static_cast<int64_t>(outputBuffer.size())};
    inputs[1].data = stateBuffer.data();
    outputs[1].data = stateBuffer.data();
}

void GruExecutableNetworkBase::runAndRepoint(const GruExecutableNetworkRuntime& runtime) {
    try {
        runtime.run(inputBuffer, stateBuffer, outputBuffer, workspace);
    } catch (...) {
        // The run may have moved the buffers before it failed; the tensors must not
        // keep pointing at released memory.
        validateTensorsData();
        throw;
    }
    // The input width is marked open again only after a successful run; the buffer keeps its size.
    inputs[0].info.shape = {1, -1};
    validateTensorsData();
}

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
