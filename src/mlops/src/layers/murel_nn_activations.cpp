/*
 * Each activation runs its Functional routine in place. The rvalue overload works on the caller's
 * tensor and moves it out. The const overload works on a copy and returns it.
 */
#include "murel_nn_activations.h"

#include <utility>

#include "murel_nn_functional.h"

namespace MUREL {
namespace nn {

BLAS::Tensor Relu::forward(BLAS::Tensor&& input) {
    Functional::relu(input);
    return std::move(input);
}

BLAS::Tensor Relu::forward(const BLAS::Tensor& input) {
    // Copying first leaves the caller's tensor unchanged.
    BLAS::Tensor result(input);
    Functional::relu(result);
    return result;
}

BLAS::Tensor Tanh::forward(BLAS::Tensor&& input) {
    Functional::tanh(input);
    return std::move(input);
}

BLAS::Tensor Tanh::forward(const BLAS::Tensor& input) {
    BLAS::Tensor result(input);
    Functional::tanh(result);
    return result;
}

BLAS::Tensor Sigmoid::forward(BLAS::Tensor&& input) {
    Functional::sigmoid(input);
    return std::move(input);
}

BLAS::Tensor Sigmoid::forward(const BLAS::Tensor& input) {
    BLAS::Tensor result(input);
    Functional::sigmoid(result);
    return result;
}

}  // namespace nn
}  // namespace MUREL
