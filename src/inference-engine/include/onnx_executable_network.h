#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Every unit that sees the C++ wrapper must agree on this: the wrapper's function
// table is installed by the runtime (version 18), never by the header itself.
#ifndef ORT_API_MANUAL_INIT
#define ORT_API_MANUAL_INIT
#endif
#include <onnxruntime_cxx_api.h>

#include "murel_executable_network.h"
#include "murel_executable_network_configuration.h"
#include "murel_infer_tensor.h"

namespace MUREL {
namespace INFER {

// Maps an ONNX tensor element type to its precision code; any other element type
// (string, bool, bfloat16, complex, ...) throws std::out_of_range.
TensorPrecision precisionConverter(ONNXTensorElementDataType elementType);

// An ONNX Runtime session built from a model held in memory, shared by every network
// of one model file and device. Never written after construction, so networks on it
// may call Run from several threads at once.
class OnnxExecutableNetworkRuntime : public IExecutableNetworkRuntime {
public:
    explicit OnnxExecutableNetworkRuntime(const ExecutableNetworkConfiguration& configuration);
    ~OnnxExecutableNetworkRuntime() override;

    OnnxExecutableNetworkRuntime(const OnnxExecutableNetworkRuntime&) = delete;
    OnnxExecutableNetworkRuntime& operator=(const OnnxExecutableNetworkRuntime&) = delete;

    size_t GetInputCount() const;
    size_t GetOutputCount() const;
    // Name, shape (-1 for a dimension the model leaves open), precision; layout 0.
    TensorInfo GetTensorInfo(bool isInput, size_t index) const;

    // A new tensor with the element type of the session's input or output `index`.
    Ort::Value CreateTensor(bool isInput, size_t index, const int64_t* shape, size_t count) const;
    Ort::Value CreateTensor(const int64_t* shape, size_t count, TensorPrecision precision) const;

    static void* GetTensorMutableData(Ort::Value& value);
    static TensorPrecision GetElementType(const Ort::Value& value);
    static std::vector<int64_t> GetShape(const Ort::Value& value);

    // One session run. ONNX Runtime allocates the outputs (outputValues only gives
    // their number); they come back as new values.
    std::vector<Ort::Value> Run(const std::vector<const char*>& inputNames,
                                const std::vector<Ort::Value>& inputValues,
                                const std::vector<const char*>& outputNames,
                                const std::vector<Ort::Value>& outputValues) const;

private:
    std::unique_ptr<Ort::Session> session;
    OrtAllocator* allocator = nullptr;  // ONNX Runtime's default allocator, not owned
};

// One stream's network on a shared ONNX Runtime session. Owns the buffers behind its
// tensors: inputs are allocated once (static shapes at construction, dynamic ones on
// their first reshape); outputs are replaced by every evaluate().
class OnnxExecutableNetwork : public IExecutableNetwork {
public:
    explicit OnnxExecutableNetwork(const std::shared_ptr<OnnxExecutableNetworkRuntime>& runtime);
    ~OnnxExecutableNetwork() override = default;

    OnnxExecutableNetwork(const OnnxExecutableNetwork&) = delete;
    OnnxExecutableNetwork& operator=(const OnnxExecutableNetwork&) = delete;

    std::vector<Tensor>& getInputs() override;
    std::vector<Tensor>& getOutputs() override;
    void reshapeTensor(const Tensor& tensor, const std::vector<int64_t>& shape) override;
    void evaluate() override;
    // The session holds no state of its own to return to.
    void reset() override;

private:
    // Element i of each vector describes the same tensor.
    struct TensorGroup {
        std::vector<const char*> names;     // into nameTexts; handed to Run
        std::vector<std::string> nameTexts;
        std::vector<Tensor> tensors;
        std::vector<Ort::Value> values;     // empty while the tensor's shape is open
    };

    void configureTensors(bool isInput);
    bool reshapeTensorIfApplicable(std::vector<Tensor>& tensors, std::vector<Ort::Value>& values,
                                   const Tensor& tensor, const std::vector<int64_t>& shape);
    void updateOutputTensors(std::vector<Ort::Value>& outputs);

    // Declaration order sets destruction order: the runtime goes first, then the
    // outputs, then the inputs.
    TensorGroup inputs;
    TensorGroup outputs;
    std::shared_ptr<OnnxExecutableNetworkRuntime> runtime;
};

}  // namespace INFER
}  // namespace MUREL
