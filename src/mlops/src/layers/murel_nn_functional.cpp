/*
 * Elementwise activations over raw float buffers, with tensor overloads that pass the tensor's
 * storage, plus a shape check for Linear inputs.
 */
#include "murel_nn_functional.h"

#include <cmath>

#include "murel_exceptions.h"

namespace MUREL {
namespace nn {
namespace Functional {

void relu(float* values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // Written so that NaN and -0 both come out as +0.
        values[i] = values[i] > 0.0f ? values[i] : 0.0f;
    }
}

void sigmoid(float* values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        // For large negative x, exp overflows to infinity and the result is exactly 0. For large
        // positive x, exp goes to 0 and the result is 1.
        values[i] = 1.0f / (1.0f + std::exp(-values[i]));
    }
}

void tanh(float* values, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        values[i] = std::tanh(values[i]);
    }
}

// The element count is the length of the data vector, not a product of the shape.
void relu(BLAS::Tensor& tensor) { relu(tensor.data().data(), tensor.data().size()); }
void sigmoid(BLAS::Tensor& tensor) { sigmoid(tensor.data().data(), tensor.data().size()); }
void tanh(BLAS::Tensor& tensor) { tanh(tensor.data().data(), tensor.data().size()); }

namespace Utils {

void validateLinearInput(const BLAS::Tensor& input, const BLAS::Tensor& weight) {
    const auto& shape = input.getShape();
    const auto& weightShape = weight.getShape();
    size_t length = 0;
    // A 1-D input {n} or a 2-D input {batch, n} is accepted. For example, with a weight of {16,
    // 8}, an input of shape {3, 8} passes and {3, 7} throws.
    if (shape.size() == 1) {
        length = shape[0];
    } else if (shape.size() == 2) {
        length = shape[1];
    } else {
        throw COMMON::TavikInvalidParameterException("validateLinearInput: Invalid input shape.");
    }
    // A weight that is not 2-D is refused here as well, before weightShape[1] is read.
    if (weightShape.size() != 2 || length != weightShape[1]) {
        throw COMMON::TavikInvalidParameterException("validateLinearInput: Invalid input shape.");
    }
}

}  // namespace Utils
}  // namespace Functional
}  // namespace nn
}  // namespace MUREL
