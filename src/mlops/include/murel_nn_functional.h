#pragma once

#include <cstddef>

#include "murel_tensor.h"

namespace MUREL {
namespace nn {
namespace Functional {

// In place, element by element, single precision.
void relu(BLAS::Tensor& tensor);     // x > 0 ? x : +0 (NaN and -0 give +0)
void sigmoid(BLAS::Tensor& tensor);  // 1 / (1 + expf(-x))
void tanh(BLAS::Tensor& tensor);     // tanhf(x)

// The same on a plain buffer, for callers that keep their own buffers.
void relu(float* values, size_t count);
void sigmoid(float* values, size_t count);
void tanh(float* values, size_t count);

namespace Utils {

// The input of a Linear with this weight: one dimension of the weight's column
// count, or two dimensions whose second is. Throws TavikInvalidParameterException.
void validateLinearInput(const BLAS::Tensor& input, const BLAS::Tensor& weight);

}  // namespace Utils
}  // namespace Functional
}  // namespace nn
}  // namespace MUREL
