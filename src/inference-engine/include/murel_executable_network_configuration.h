#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace MUREL {
namespace INFER {

enum class EngineType : int32_t {
    NATIVE = 0,
    OPEN_VINO = 1,
    ONNX = 2,
    CORE_ML = 3,
};

// Computation always runs on the CPU; the device only separates cache entries.
enum class InferDevice : int32_t {
    CPU = 0,
    GPU_CPU = 1,
    ALL = 2,
};

// One inference configuration of a model container. Readers create it
// value-initialised and fill it; reader and processor share it.
struct ExecutableNetworkConfiguration {
    EngineType engType = EngineType::NATIVE;
    // Identifier of the model file inside its container; with `device` the cache key.
    std::string fileUid;
    // The model file's bytes; null when no model is attached.
    std::shared_ptr<std::vector<uint8_t>> model;
    InferDevice device = InferDevice::CPU;
    // Only back ends that compute on threads of their own read it (at least one is used).
    int32_t threadCount = 0;
};

// Exact, case-sensitive match of the whole text ("NATIVE", "OPEN_VINO", "ONNX", "CORE_ML");
// anything else throws TavikInvalidParameterException "Unknown engine type: <text>".
EngineType stringToEngineType(const std::string& text);
// "CPU", "GPU_CPU", "ALL"; anything else throws "Unknown infer device: <text>".
InferDevice stringToInferDevice(const std::string& text);

}  // namespace INFER
}  // namespace MUREL
