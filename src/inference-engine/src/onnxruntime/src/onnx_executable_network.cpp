/*
 * Wraps an ONNX Runtime session behind the engine's tensor interface. OnnxExecutableNetworkRuntime
 * owns one session, built from the configuration's model bytes on a process-wide environment. It
 * exposes the C API calls the network needs: counts, per-index tensor info, tensor creation and
 * Run. OnnxExecutableNetwork holds a shared runtime and, when constructed, fills an input group
 * and an output group, each made of index-aligned vectors of Tensor descriptions, ORT values and
 * C-string names. Callers write input data through getInputs, may reshape a tensor (which replaces
 * its ORT value), and then call evaluate, which runs the session and repoints each output Tensor
 * at the values the run produced.
 */
#include "onnx_executable_network.h"

#include <stdlib.h>

#include <algorithm>
#include <map>
#include <utility>

#include "murel_assert.h"
#include "murel_exceptions.h"
#include "murel_never_destroyed.h"

namespace MUREL {
namespace INFER {
namespace {

// The oldest C API that offers every call used here; ONNX Runtime serves older
// versions unchanged from newer releases.
constexpr uint32_t kOrtApiVersion = 18;
// The log identifier that CreateEnv attaches to this environment's messages.
constexpr const char* kLogId = "exec_network_onnx";
constexpr const char* kDisableTelemetryVariable = "ORT_DISABLE_TELEMETRY";

// Fetched once; also installs the table for the C++ wrapper's RAII types.
const OrtApi& ortApi() {
    // A function-local static is initialised once, and the language makes that initialisation
    // thread-safe. If the lambda throws, the static stays uninitialised and the next call runs the
    // lambda again.
    static const OrtApi* const api = [] {
        const OrtApi* fetched = OrtGetApiBase()->GetApi(kOrtApiVersion);
        if (fetched == nullptr) {
            throw COMMON::TavikRuntimeErrorException(
                "OnnxExecutableNetworkRuntime: ONNX Runtime does not serve C API version 18");
        }
        // This runs inside the once-only initialiser, so the wrapper table is set before ortApi
        // returns to any caller.
        Ort::InitApi(fetched);
        return fetched;
    }();
    return *api;
}

Ort::Env createEnvironment() {
    const OrtApi& api = ortApi();
    // The ONNX Runtime release we ship starts a telemetry thread, which stays for
    // the life of the process and reports usage to a remote collector, as soon as
    // an environment is created, unless this variable is set beforehand. Neither a
    // thread nor a report is acceptable in an audio library with one-thread
    // sessions. A host that sets the variable itself keeps its choice.
    setenv(kDisableTelemetryVariable, "1", 0);
    OrtEnv* raw = nullptr;
    Ort::ThrowOnError(api.CreateEnv(ORT_LOGGING_LEVEL_WARNING, kLogId, &raw));
    // The raw environment is wrapped before the next two calls, so if either of them throws, the
    // environment is released instead of leaked.
    Ort::Env environment(raw);
    Ort::ThrowOnError(api.SetLanguageProjection(environment, ORT_PROJECTION_CPLUSPLUS));
    Ort::ThrowOnError(api.DisableTelemetryEvents(environment));
    return environment;
}

// One per process. A throwing creation leaves the static uninitialised, so the next
// runtime tries again.
const OrtEnv* environment() {
    static const COMMON::NeverDestroyed<Ort::Env> instance(createEnvironment());
    return *instance;
}

// Maps ORT element types to engine precisions. An element type that is not listed, such as string
// or bool, makes precisionConverter throw std::out_of_range.
const std::map<ONNXTensorElementDataType, TensorPrecision>& precisionTable() {
    // Reshaping reads it on the frame path.
    using Table = std::map<ONNXTensorElementDataType, TensorPrecision>;
    static const COMMON::NeverDestroyed<Table> table(Table{
        {ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, TensorPrecision::FP32},
        {ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT8, TensorPrecision::U8},
        {ONNX_TENSOR_ELEMENT_DATA_TYPE_INT8, TensorPrecision::I8},
        {ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT16, TensorPrecision::U16},
        {ONNX_TENSOR_ELEMENT_DATA_TYPE_INT16, TensorPrecision::I16},
        {ONNX_TENSOR_ELEMENT_DATA_TYPE_INT32, TensorPrecision::I32},
        {ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, TensorPrecision::I64},
        {ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT16, TensorPrecision::FP16},
        {ONNX_TENSOR_ELEMENT_DATA_TYPE_DOUBLE, TensorPrecision::FP64},
        {ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT32, TensorPrecision::U32},
        {ONNX_TENSOR_ELEMENT_DATA_TYPE_UINT64, TensorPrecision::U64},
    });
    return *table;
}

const std::map<TensorPrecision, ONNXTensorElementDataType>& elementTypeTable() {
    using Table = std::map<TensorPrecision, ONNXTensorElementDataType>;
    // Built once, by inverting precisionTable. Each precision appears there only once, so the
    // inverse maps back one-to-one.
    static const COMMON::NeverDestroyed<Table> table([] {
        Table inverse;
        for (const auto& entry : precisionTable()) {
            inverse.emplace(entry.second, entry.first);
        }
        return inverse;
    }());
    return *table;
}

// The returned wrapper owns the type info and frees it when it goes out of scope. An index past
// the session's count comes back from ORT as an error status, and ThrowOnError turns that status
// into an exception.
Ort::TypeInfo sessionTypeInfo(OrtSession* session, bool isInput, size_t index) {
    const OrtApi& api = ortApi();
    OrtTypeInfo* raw = nullptr;
    Ort::ThrowOnError(isInput ? api.SessionGetInputTypeInfo(session, index, &raw)
                              : api.SessionGetOutputTypeInfo(session, index, &raw));
    return Ort::TypeInfo(raw);
}

// Null for an input or output that is not a tensor (a sequence, a map, an optional).
const OrtTensorTypeAndShapeInfo* tensorTypeInfo(const Ort::TypeInfo& typeInfo) {
    // This pointer is borrowed from typeInfo, so it stays valid only while that object lives.
    const OrtTensorTypeAndShapeInfo* tensorInfo = nullptr;
    Ort::ThrowOnError(ortApi().CastTypeInfoToTensorInfo(typeInfo, &tensorInfo));
    return tensorInfo;
}

[[noreturn]] void throwNotATensor(bool isInput, size_t index) {
    throw COMMON::TavikRuntimeErrorException(std::string("OnnxExecutableNetworkRuntime: ") +
                                             (isInput ? "input " : "output ") + std::to_string(index) +
                                             " is not a tensor");
}

ONNXTensorElementDataType elementTypeOf(const OrtTensorTypeAndShapeInfo* tensorInfo) {
    ONNXTensorElementDataType elementType = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    Ort::ThrowOnError(ortApi().GetTensorElementType(tensorInfo, &elementType));
    return elementType;
}

// Reads the rank first and then fills a vector of that length. A dimension the model leaves
// unknown comes back as a negative value (-1).
std::vector<int64_t> shapeOf(const OrtTensorTypeAndShapeInfo* tensorInfo) {
    const OrtApi& api = ortApi();
    size_t count = 0;
    Ort::ThrowOnError(api.GetDimensionsCount(tensorInfo, &count));
    std::vector<int64_t> shape(count);
    Ort::ThrowOnError(api.GetDimensions(tensorInfo, shape.data(), count));
    return shape;
}

// The wrapper owns the queried info, so callers read from it before it is freed at the end of
// their scope.
Ort::TensorTypeAndShapeInfo valueTypeAndShape(const Ort::Value& value) {
    OrtTensorTypeAndShapeInfo* raw = nullptr;
    Ort::ThrowOnError(ortApi().GetTensorTypeAndShape(value, &raw));
    return Ort::TensorTypeAndShapeInfo(raw);
}

}  // namespace

// Throws std::out_of_range for an element type that precisionTable does not list.
TensorPrecision precisionConverter(ONNXTensorElementDataType elementType) {
    return precisionTable().at(elementType);
}

OnnxExecutableNetworkRuntime::OnnxExecutableNetworkRuntime(const ExecutableNetworkConfiguration& configuration) {
    const OrtApi& api = ortApi();
    // The default allocator belongs to ORT and is not released here. It is used for names and for
    // every tensor this runtime creates.
    Ort::ThrowOnError(api.GetAllocatorWithDefaultOptions(&allocator));

    OrtSessionOptions* rawOptions = nullptr;
    Ort::ThrowOnError(api.CreateSessionOptions(&rawOptions));
    // The options are wrapped at once, so they are released when the constructor ends and also on
    // any throw below.
    const Ort::SessionOptions options(rawOptions);
    // With one thread ONNX Runtime computes on the caller's thread and starts none.
    Ort::ThrowOnError(api.SetIntraOpNumThreads(options, std::max(1, configuration.threadCount)));
    // Nodes run one after another, so no inter-op pool is needed.
    Ort::ThrowOnError(api.SetSessionExecutionMode(options, ORT_SEQUENTIAL));

    // This check comes before the environment is touched, so a missing model never creates the
    // process environment.
    if (!configuration.model) {
        throw COMMON::TavikRuntimeErrorException("Model blob is nullptr");
    }
    const OrtEnv* env = environment();

    OrtSession* rawSession = nullptr;
    Ort::ThrowOnError(api.CreateSessionFromArray(env, configuration.model->data(), configuration.model->size(),
                                                 options, &rawSession));
    if (rawSession == nullptr) {
        throw COMMON::TavikRuntimeErrorException("Failed to create ONNX session");
    }
    // From here on the session is owned by the unique_ptr. Every later method dereferences it, so
    // it is non-null for the object's whole life.
    session = std::make_unique<Ort::Session>(rawSession);
}

OnnxExecutableNetworkRuntime::~OnnxExecutableNetworkRuntime() = default;

size_t OnnxExecutableNetworkRuntime::GetInputCount() const {
    size_t count = 0;
    Ort::ThrowOnError(ortApi().SessionGetInputCount(*session, &count));
    return count;
}

size_t OnnxExecutableNetworkRuntime::GetOutputCount() const {
    size_t count = 0;
    Ort::ThrowOnError(ortApi().SessionGetOutputCount(*session, &count));
    return count;
}

// Reads one input's or output's name, element type and shape. A non-tensor entry throws, and an
// unlisted element type throws std::out_of_range.
TensorInfo OnnxExecutableNetworkRuntime::GetTensorInfo(bool isInput, size_t index) const {
    const OrtApi& api = ortApi();
    const Ort::TypeInfo typeInfo = sessionTypeInfo(*session, isInput, index);
    const OrtTensorTypeAndShapeInfo* tensorInfo = tensorTypeInfo(typeInfo);
    if (tensorInfo == nullptr) {
        throwNotATensor(isInput, index);
    }

    char* rawName = nullptr;
    Ort::ThrowOnError(isInput ? api.SessionGetInputName(*session, index, allocator, &rawName)
                              : api.SessionGetOutputName(*session, index, allocator, &rawName));
    // The name is freed with the same allocator that produced it, when this scope ends. It is
    // therefore copied into info.name before that happens.
    const Ort::AllocatedStringPtr name(rawName, Ort::detail::AllocatedFree(allocator));

    TensorInfo info;
    // A null name becomes an empty string.
    info.name = name ? name.get() : "";
    info.precision = precisionConverter(elementTypeOf(tensorInfo));
    info.layout = 0;
    info.shape = shapeOf(tensorInfo);
    return info;
}

// The element type comes from the model's declared type for that input or output, and the shape
// comes from the caller.
Ort::Value OnnxExecutableNetworkRuntime::CreateTensor(bool isInput, size_t index, const int64_t* shape,
                                                      size_t count) const {
    ONNXTensorElementDataType elementType = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
    {
        const Ort::TypeInfo typeInfo = sessionTypeInfo(*session, isInput, index);
        const OrtTensorTypeAndShapeInfo* tensorInfo = tensorTypeInfo(typeInfo);
        if (tensorInfo == nullptr) {
            throwNotATensor(isInput, index);
        }
        elementType = elementTypeOf(tensorInfo);
    }
    OrtValue* raw = nullptr;
    // Allocates a buffer owned by the returned value, holding the product of the dimensions as
    // elements. For example, a float tensor of shape {1, 480} gets 480 floats. The contents start
    // uninitialised.
    Ort::ThrowOnError(ortApi().CreateTensorAsOrtValue(allocator, shape, count, elementType, &raw));
    return Ort::Value(raw);
}

// Used by reshaping, where only the precision is known. A precision missing from the inverse table
// throws std::out_of_range.
Ort::Value OnnxExecutableNetworkRuntime::CreateTensor(const int64_t* shape, size_t count,
                                                      TensorPrecision precision) const {
    const ONNXTensorElementDataType elementType = elementTypeTable().at(precision);
    OrtValue* raw = nullptr;
    Ort::ThrowOnError(ortApi().CreateTensorAsOrtValue(allocator, shape, count, elementType, &raw));
    return Ort::Value(raw);
}

// The pointer stays valid only while this value lives and is not replaced.
void* OnnxExecutableNetworkRuntime::GetTensorMutableData(Ort::Value& value) {
    void* data = nullptr;
    Ort::ThrowOnError(ortApi().GetTensorMutableData(value, &data));
    return data;
}

TensorPrecision OnnxExecutableNetworkRuntime::GetElementType(const Ort::Value& value) {
    const Ort::TensorTypeAndShapeInfo info = valueTypeAndShape(value);
    return precisionConverter(elementTypeOf(info));
}

std::vector<int64_t> OnnxExecutableNetworkRuntime::GetShape(const Ort::Value& value) {
    const Ort::TensorTypeAndShapeInfo info = valueTypeAndShape(value);
    return shapeOf(info);
}

// Only the size of outputValues is used. The produced array starts all null, so ORT allocates each
// output itself, and the caller gets those new values.
std::vector<Ort::Value> OnnxExecutableNetworkRuntime::Run(const std::vector<const char*>& inputNames,
                                                          const std::vector<Ort::Value>& inputValues,
                                                          const std::vector<const char*>& outputNames,
                                                          const std::vector<Ort::Value>& outputValues) const {
    // Run reads one count for each pair of arrays: a shorter names array would be
    // read past its end.
    if (inputNames.size() != inputValues.size() || outputNames.size() != outputValues.size()) {
        throw COMMON::TavikInvalidParameterException(
            "OnnxExecutableNetworkRuntime::Run: Numbers of names and values differ");
    }
    // Ort::Value is a single owning OrtValue pointer, so a vector of them is the
    // array the C API reads; the wrapper's own Run relies on the same layout.
    static_assert(sizeof(Ort::Value) == sizeof(OrtValue*), "Ort::Value must be a bare OrtValue pointer");

    std::vector<OrtValue*> produced(outputValues.size(), nullptr);
    // A null run-options argument runs with the default options.
    OrtStatus* status = ortApi().Run(*session, nullptr, inputNames.data(),
                                     reinterpret_cast<const OrtValue* const*>(inputValues.data()),
                                     inputValues.size(), outputNames.data(), outputValues.size(), produced.data());
    // Take ownership before checking the status, so nothing leaks on a failed run.
    std::vector<Ort::Value> results;
    results.reserve(produced.size());
    for (OrtValue* value : produced) {
        results.emplace_back(value);
    }
    // This throws only after every produced pointer has an owner, so partial outputs are freed
    // during unwinding.
    Ort::ThrowOnError(status);
    return results;
}

// The runtime may be shared with other networks. Inputs are configured before outputs, and both
// are done before the object can be used.
OnnxExecutableNetwork::OnnxExecutableNetwork(const std::shared_ptr<OnnxExecutableNetworkRuntime>& runtime)
    : runtime(runtime) {
    if (!this->runtime) {
        // A runtime of another class filed under the same model file and device.
        // A fixed assertion record: see MUREL_ASSERT_AT.
        COMMON::handleAssert("OnnxExecutableNetwork::OnnxExecutableNetwork: Invalid ONNX runtime pointer",
                             "src/inference-engine/src/onnxruntime/src/onnx_executable_network", 19,
                             "OnnxExecutableNetwork");
    }
    configureTensors(true);
    configureTensors(false);
}

std::vector<Tensor>& OnnxExecutableNetwork::getInputs() {
    return inputs.tensors;
}

std::vector<Tensor>& OnnxExecutableNetwork::getOutputs() {
    return outputs.tensors;
}

// For each index, stores the name text, a name pointer into that text, and either a preallocated
// value or, for a dynamic shape, a null one. The three vectors and tensors therefore share one
// index.
void OnnxExecutableNetwork::configureTensors(bool isInput) {
    TensorGroup& group = isInput ? inputs : outputs;
    const size_t count = isInput ? runtime->GetInputCount() : runtime->GetOutputCount();

    // The names point into nameTexts, which must therefore never reallocate.
    group.tensors.reserve(count);
    group.values.reserve(count);
    group.nameTexts.reserve(count);
    // Sized up front so that each slot can be set inside the loop.
    group.names.assign(count, nullptr);

    for (size_t i = 0; i < count; ++i) {
        TensorInfo info = runtime->GetTensorInfo(isInput, i);
        group.nameTexts.push_back(info.name);
        group.names[i] = group.nameTexts.back().c_str();

        Tensor tensor;
        if (TensorInfo::isDynamicDimensions(info.shape)) {
            // For a shape such as {-1, 480}, no buffer can be made yet. tensor.data stays null, so
            // evaluate refuses this input until it is reshaped to concrete sizes.
            group.values.emplace_back(nullptr);
        } else {
            Ort::Value value = runtime->CreateTensor(isInput, i, info.shape.data(), info.shape.size());
            // tensor.data points into the buffer owned by group.values[i], which must stay in
            // place for the pointer to remain valid.
            tensor.data = OnnxExecutableNetworkRuntime::GetTensorMutableData(value);
            group.values.push_back(std::move(value));
        }
        tensor.info = std::move(info);
        group.tensors.push_back(std::move(tensor));
    }
}

// Rejects negative sizes, then searches the inputs first and the outputs second. A tensor found in
// neither group throws.
void OnnxExecutableNetwork::reshapeTensor(const Tensor& tensor, const std::vector<int64_t>& shape) {
    if (TensorInfo::isDynamicDimensions(shape)) {
        throw COMMON::TavikInvalidParameterException("Shape values should be non negative");
    }
    if (reshapeTensorIfApplicable(inputs.tensors, inputs.values, tensor, shape) ||
        reshapeTensorIfApplicable(outputs.tensors, outputs.values, tensor, shape)) {
        return;
    }
    throw COMMON::TavikInvalidParameterException("Tensor with name: \"" + tensor.getName() +
                                                 "\" isn't available for reshape");
}

// Returns false when the tensor is not in this group. Returns true when it was reshaped or already
// had the requested shape.
bool OnnxExecutableNetwork::reshapeTensorIfApplicable(std::vector<Tensor>& tensors, std::vector<Ort::Value>& values,
                                                      const Tensor& tensor, const std::vector<int64_t>& shape) {
    // The tensor and value vectors must stay index-aligned, because the index found below is used
    // in both.
    if (tensors.size() != values.size()) {
        throw COMMON::TavikInvalidParameterException("The numbers of native and ORT tensors differ.");
    }
    // Identity, not equality: only the network's own tensor objects can be reshaped.
    size_t index = 0;
    while (index < tensors.size() && &tensors[index] != &tensor) {
        ++index;
    }
    if (index == tensors.size()) {
        return false;
    }
    Tensor& target = tensors[index];
    // If the shape is unchanged, the existing buffer and its contents are kept.
    if (target.info.shape == shape) {
        return true;
    }

    // Assigning a new value frees the old buffer, so any data pointer read before this call no
    // longer points into live memory. Callers must read tensor.data again, and the new buffer's
    // contents are uninitialised.
    values[index] = runtime->CreateTensor(shape.data(), shape.size(), target.info.precision);
    target.data = OnnxExecutableNetworkRuntime::GetTensorMutableData(values[index]);
    if (target.data == nullptr) {
        throw COMMON::TavikRuntimeErrorException("Failed to retrieve the tensor data pointer");
    }
    target.info.shape = shape;
    return true;
}

// Every input must have a buffer, meaning any dynamic input has already been reshaped. The output
// values are replaced by what the run produces.
void OnnxExecutableNetwork::evaluate() {
    for (const Tensor& tensor : inputs.tensors) {
        if (tensor.data == nullptr) {
            throw COMMON::TavikInvalidParameterException("Invalid input tensor");
        }
    }
    std::vector<Ort::Value> produced = runtime->Run(inputs.names, inputs.values, outputs.names, outputs.values);
    updateOutputTensors(produced);
}

// Output shapes and types are re-read from each produced value, because a dynamic output's size is
// known only after the run. Each assignment frees the previous output buffer, so earlier output
// data pointers are invalidated.
void OnnxExecutableNetwork::updateOutputTensors(std::vector<Ort::Value>& produced) {
    // Taking the smaller count keeps the loop inside both vectors.
    const size_t count = std::min(produced.size(), outputs.values.size());
    for (size_t i = 0; i < count; ++i) {
        outputs.values[i] = std::move(produced[i]);
        Tensor& tensor = outputs.tensors[i];
        tensor.info.precision = OnnxExecutableNetworkRuntime::GetElementType(outputs.values[i]);
        tensor.info.layout = 0;
        tensor.info.shape = OnnxExecutableNetworkRuntime::GetShape(outputs.values[i]);
        tensor.data = OnnxExecutableNetworkRuntime::GetTensorMutableData(outputs.values[i]);
    }
}

void OnnxExecutableNetwork::reset() {
    throw COMMON::TavikRuntimeErrorException("OnnxExecutableNetwork::reset: Not implemented");
}

}  // namespace INFER
}  // namespace MUREL
