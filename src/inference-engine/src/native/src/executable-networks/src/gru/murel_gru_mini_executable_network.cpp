/*
 * Wraps a mini GRU runtime as an executable network. bindTensors sizes the owned input and output
 * buffers from the runtime and publishes one named FP32 tensor over each; evaluate hands both
 * buffers and the network's workspace to the runtime and repoints the output tensor. The base is a
 * template over runtime and workspace types, instantiated here for the plain and the LoRA runtime.
 * Reshape and reset both throw, and a constructor must check its runtime before calling
 * bindTensors.
 */
#include <string>

#include "gru_mini_executable_network.h"
#include "gru_mini_lora_executable_network.h"
#include "murel_assert.h"
#include "murel_exceptions.h"

namespace MUREL {
namespace INFER {
namespace GRU {

namespace {

// Layout code stamped on every tensor that describe builds in this file.
constexpr int32_t kNativeLayout = 5;

// Builds a {1, length} FP32 descriptor that only points at data; the buffer stays owned by the
// caller.
Tensor describe(const char* name, size_t length, float* data) {
    Tensor tensor;
    tensor.data = data;
    tensor.info.name = name;
    tensor.info.shape = {1, static_cast<int64_t>(length)};
    tensor.info.precision = TensorPrecision::FP32;
    tensor.info.layout = kNativeLayout;
    return tensor;
}

}  // namespace

template <typename Runtime, typename Workspace>
GruMiniExecutableNetworkBase<Runtime, Workspace>::GruMiniExecutableNetworkBase(
    const std::shared_ptr<Runtime>& runtime, const char* name)
    : className(name), runtime(runtime) {}

template <typename Runtime, typename Workspace>
void GruMiniExecutableNetworkBase<Runtime, Workspace>::bindTensors() {
    // Both buffers take their sizes from the runtime, so bindTensors needs a non-null runtime.
    inputTensor.resize({runtime->inputSize()});
    outputTensor.resize({runtime->outputSize()});
    // The state leads the cell input; callers see only the features after it.
    inputs = {describe("Input", runtime->inputSize(), inputTensor.data().data() + runtime->stateSize())};
    outputs = {describe("Output", runtime->outputSize(), outputTensor.data().data())};
}

template <typename Runtime, typename Workspace>
void GruMiniExecutableNetworkBase<Runtime, Workspace>::reshapeTensor(const Tensor& /*tensor*/,
                                                                     const std::vector<int64_t>& /*shape*/) {
    throw COMMON::TavikFrameProcessingException(
        className + "::reshapeTensor: ZNR model inputs and outputs cannot be reshaped.");
}

template <typename Runtime, typename Workspace>
void GruMiniExecutableNetworkBase<Runtime, Workspace>::evaluate() {
    runtime->run(inputTensor, workspace, outputTensor);
    // Repointed after every run so the published tensor follows whatever storage outputTensor
    // holds once the runtime has written it.
    outputs[0].data = outputTensor.data().data();
}

template <typename Runtime, typename Workspace>
void GruMiniExecutableNetworkBase<Runtime, Workspace>::reset() {
    throw COMMON::TavikRuntimeErrorException(className + "::reset: Not implemented");
}

// Explicit instantiations let the template members defined in this file be used for both runtime
// and workspace pairs.
template class GruMiniExecutableNetworkBase<MINI::GruMiniExecutableNetworkRuntime, MINI::GruMiniWorkspace>;
template class GruMiniExecutableNetworkBase<MINI::GruMiniLoraExecutableNetworkRuntime, MINI::GruMiniLoraWorkspace>;

GruMiniExecutableNetwork::GruMiniExecutableNetwork(
    const std::shared_ptr<MINI::GruMiniExecutableNetworkRuntime>& runtime)
    : GruMiniExecutableNetworkBase(runtime, "GruMiniExecutableNetwork") {
    // The base constructor only stores the pointer, so this check runs before bindTensors first
    // dereferences the runtime.
    MUREL_ASSERT_AT(runtime != nullptr,
                    "GruMiniExecutableNetwork::GruMiniExecutableNetwork: runtimeNetworkPtr is nullptr", 25);
    bindTensors();
}

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
