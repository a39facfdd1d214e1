/*
 * Converts configuration texts to engine and device enums by exact comparison, and gives tensor
 * metadata its element count and dynamic-shape test. A Tensor's name and dynamic flag come
 * straight from its TensorInfo.
 */
#include "murel_executable_network_configuration.h"
#include "murel_exceptions.h"
#include "murel_infer_tensor.h"

namespace MUREL {
namespace INFER {

EngineType stringToEngineType(const std::string& text) {
    if (text == "NATIVE") {
        return EngineType::NATIVE;
    }
    if (text == "OPEN_VINO") {
        return EngineType::OPEN_VINO;
    }
    if (text == "ONNX") {
        return EngineType::ONNX;
    }
    if (text == "CORE_ML") {
        return EngineType::CORE_ML;
    }
    throw COMMON::TavikInvalidParameterException("Unknown engine type: " + text);
}

InferDevice stringToInferDevice(const std::string& text) {
    if (text == "CPU") {
        return InferDevice::CPU;
    }
    if (text == "GPU_CPU") {
        return InferDevice::GPU_CPU;
    }
    if (text == "ALL") {
        return InferDevice::ALL;
    }
    throw COMMON::TavikInvalidParameterException("Unknown infer device: " + text);
}

int64_t TensorInfo::totalNumberOfElements() const {
    // Unsigned multiplication wraps instead of overflowing: shapes may come from
    // outside (model files), and a wrong count is caught by the callers' size checks.
    uint64_t product = 1;
    // For example {2, -1} multiplies to 2 * (2^64 - 1), which wraps to -2, and {3, 0} gives 0; an
    // empty shape leaves the product at 1.
    for (const int64_t dimension : shape) {
        product *= static_cast<uint64_t>(dimension);
    }
    return static_cast<int64_t>(product);
}

bool TensorInfo::isDynamicDimensions(const std::vector<int64_t>& shape) {
    for (const int64_t dimension : shape) {
        // Zero counts as unknown just as a negative value does; an empty shape has no dimension
        // and so is static.
        if (dimension <= 0) {
            return true;
        }
    }
    return false;
}

std::string Tensor::getName() const {
    return info.name;
}

bool Tensor::isDynamic() const {
    return TensorInfo::isDynamicDimensions(info.shape);
}

}  // namespace INFER
}  // namespace MUREL
