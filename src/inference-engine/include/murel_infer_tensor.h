#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace MUREL {
namespace INFER {

// Element type of a network buffer. 4 and 9 are unused on purpose: the codes
// are shared with model tooling and must keep their values.
enum class TensorPrecision : int32_t {
    FP16 = 1,
    FP32 = 2,
    FP64 = 3,
    I8 = 5,
    I16 = 6,
    I32 = 7,
    I64 = 8,
    U8 = 10,
    U16 = 11,
    U32 = 12,
    U64 = 13,
};

struct TensorInfo {
    std::string name;
    // Outermost dimension first; a dimension <= 0 is not known yet.
    std::vector<int64_t> shape;
    TensorPrecision precision = TensorPrecision::FP32;
    // Carried for the networks' own bookkeeping (5 native, 7 a scalar output, 0 ONNX).
    int32_t layout = 0;

    // Product of the dimensions, 1 for an empty shape; dynamic dimensions are
    // multiplied in as they are, so a dynamic shape gives 0 or a negative count.
    int64_t totalNumberOfElements() const;

    static bool isDynamicDimensions(const std::vector<int64_t>& shape);
};

// A view of a buffer owned by a network. Copying copies the pointer, not the memory.
struct Tensor {
    void* data = nullptr;
    TensorInfo info;

    std::string getName() const;
    bool isDynamic() const;
};

}  // namespace INFER
}  // namespace MUREL
