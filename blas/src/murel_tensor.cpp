#include "murel_tensor.h"

#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "murel_exceptions.h"

namespace MUREL {
namespace BLAS {

namespace {

// Constant data: default and moved-from tensors are made while the process exits too,
// on threads still inside a frame.
constexpr std::array<size_t, 1> _emptyShape{0};

using COMMON::TavikException;
using COMMON::TavikInvalidParameterException;

size_t shapeProduct(const std::vector<size_t>& shape) {
    size_t count = 1;
    for (size_t dim : shape) {
        count *= dim;
    }
    return count;
}

}  // namespace

TensorBase::TensorBase(const std::vector<size_t>& shape) : shape(shape) {}

size_t TensorBase::size() const { return shapeProduct(shape); }

bool TensorBase::empty() const { return size() == 0; }

void TensorBase::validateShape(const std::vector<size_t>& shape) {
    if (shape.empty()) {
        throw TavikInvalidParameterException("Tensor::validateShape: Tensor shape must be non empty.");
    }
    // Element counts are kept below 2^31 so that every count and offset fits
    // the 32-bit integers of the BLAS provider; checked dimension by dimension
    // so that the product itself cannot wrap.
    constexpr size_t kMaxElements = static_cast<size_t>(std::numeric_limits<int32_t>::max());
    size_t count = 1;
    bool hasZero = false;
    bool tooLarge = false;
    for (size_t dim : shape) {
        if (dim == 0) {
            hasZero = true;
        } else if (!tooLarge) {
            if (dim > kMaxElements / count) {
                tooLarge = true;
            } else {
                count *= dim;
            }
        }
    }
    if (hasZero) {
        if (shape.size() > 1) {
            throw TavikInvalidParameterException(
                "Tensor::validateShape: One of multidimensional tensor dimensions is zero.");
        }
        return;
    }
    if (tooLarge || count > kMaxElements) {
        throw TavikInvalidParameterException("Tensor::validateShape: Tensor shape is too large.");
    }
}

void TensorBase::fillStrides() const {
    strides.resize(shape.size());
    if (shape.empty()) {
        return;
    }
    strides.back() = 1;
    for (size_t i = shape.size() - 1; i > 0; --i) {
        strides[i - 1] = shape[i] * strides[i];
    }
}

size_t TensorBase::calcOffset(const std::vector<size_t>& indices) const {
    if (indices.size() > shape.size()) {
        throw TavikInvalidParameterException("Tensor::calcOffset: out of range access.");
    }
    if (indices.empty()) {
        throw TavikInvalidParameterException("Tensor::calcOffset: access by empty indices.");
    }
    if (strides.empty()) {
        fillStrides();
    }
    size_t offset = 0;
    for (size_t j = 0; j < indices.size(); ++j) {
        if (indices[j] >= shape[j]) {
            throw TavikException("Tensor::calcOffset: out of range access.");
        }
        offset += indices[j] * strides[j];
    }
    return offset;
}

Tensor::Tensor() : TensorBase(std::vector<size_t>(_emptyShape.begin(), _emptyShape.end())) {}

Tensor::Tensor(std::vector<float>&& values, const std::vector<size_t>& shape)
    : TensorBase(shape), values(std::move(values)) {
    validateShape(this->shape);
    if (this->values.size() != size()) {
        throw TavikInvalidParameterException(
            "Tensor::Tensor: Tensor data doesn't correspond to it's shape.");
    }
}

Tensor::Tensor(const Tensor& other) : TensorBase(other.shape), values(other.values) {
    validateShape(shape);
}

Tensor::Tensor(Tensor&& other) noexcept : TensorBase(other.shape), values(std::move(other.values)) {
    strides = std::move(other.strides);
    // Reuses the source's shape buffer, so the move allocates nothing.
    other.shape.assign(1, 0);
    other.values.clear();
    other.strides.clear();
}

Tensor& Tensor::operator=(const Tensor& other) {
    if (this != &other) {
        values = other.values;
        shape = other.shape;
        strides = other.strides;
    }
    return *this;
}

Tensor& Tensor::operator=(Tensor&& other) noexcept {
    if (this != &other) {
        values = std::move(other.values);
        shape.swap(other.shape);
        strides = std::move(other.strides);
        other.values.clear();
        // The swapped-in buffer normally has room for the one-entry shape.
        other.shape.assign(_emptyShape.begin(), _emptyShape.end());
        other.strides.clear();
    }
    return *this;
}

void Tensor::resize(const std::vector<size_t>& newShape) {
    // Every step that can throw runs before the tensor changes, so a refused
    // resize leaves shape and values as they were: a stored shape that the
    // values do not match would let at() and begin() index past them.
    validateShape(newShape);
    const bool ownShape = &newShape == &shape;
    if (!ownShape) {
        shape.reserve(newShape.size());
    }
    values.resize(shapeProduct(newShape), 0.0f);
    if (!ownShape) {
        shape.assign(newShape.begin(), newShape.end());
    }
    strides.clear();
}

float& Tensor::at(const std::vector<size_t>& indices) { return values[calcOffset(indices)]; }

float* Tensor::begin(const std::vector<size_t>& indices) {
    return values.data() + calcOffset(indices);
}

float* Tensor::end() { return values.data() + values.size(); }

}  // namespace BLAS
}  // namespace MUREL
