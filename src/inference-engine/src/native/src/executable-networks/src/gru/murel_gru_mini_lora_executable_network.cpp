#include "gru_mini_lora_executable_network.h"

#include "murel_assert.h"
#include "murel_exceptions.h"

namespace MUREL {
namespace INFER {
namespace GRU {

namespace {

constexpr int32_t kNativeLayout = 5;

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

GruMiniLoraExecutableNetwork::GruMiniLoraExecutableNetwork(
    const std::shared_ptr<MINI::GruMiniLoraExecutableNetworkRuntime>& runtime)
    : runtime(runtime) {
    MUREL_ASSERT(runtime != nullptr,
                 "GruMiniLoraExecutableNetwork::GruMiniLoraExecutableNetwork: runtimeNetworkPtr is nullptr");
    inputTensor.resize({runtime->inputSize()});
    outputTensor.resize({runtime->outputSize()});
    // The state leads the cell input; callers see only the features after it.
    inputs = {describe("Input", runtime->inputSize(), inputTensor.data().data() + runtime->stateSize())};
    outputs = {describe("Output", runtime->outputSize(), outputTensor.data().data())};
}

void GruMiniLoraExecutableNetwork::reshapeTensor(const Tensor& /*tensor*/, const std::vector<int64_t>& /*shape*/) {
    throw COMMON::TavikFrameProcessingException(
        "GruMiniLoraExecutableNetwork::reshapeTensor: ZNR model inputs and outputs cannot be reshaped.");
}

void GruMiniLoraExecutableNetwork::evaluate() {
    runtime->run(inputTensor, workspace, outputTensor);
    outputs[0].data = outputTensor.data().data();
}

void GruMiniLoraExecutableNetwork::reset() {
    throw COMMON::TavikRuntimeErrorException("GruMiniLoraExecutableNetwork::reset: Not implemented");
}

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
