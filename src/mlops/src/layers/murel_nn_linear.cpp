/*
 * Computes W x + b for a weight of shape {outputs, inputs} through the facade's matrix product.
 * The constructor checks that the weight is 2-D and that a bias, when given, matches the output
 * count. forward validates the input shape, computes into a new vector and wraps it as a tensor.
 * forwardInto computes the same product into a caller's buffer.
 */
#include "murel_nn_linear.h"

#include <utility>
#include <vector>

#include "murel_exceptions.h"
#include "murel_nn_functional.h"

namespace MUREL {
namespace nn {

namespace {

// Called from the initialiser list, so a weight that is not 2-D throws before the facade is
// created.
const BLAS::Tensor& checkedWeight(const BLAS::Tensor& weight) {
    if (weight.getShape().size() != 2) {
        throw COMMON::TavikInvalidParameterException("Linear: Weights tensor must be 2D.");
    }
    return weight;
}

}  // namespace

Linear::Linear(const BLAS::Tensor& weight, const BLAS::Tensor& bias)
    : weight(checkedWeight(weight)), bias(bias), blas(BLAS::MurelBlas::create()) {
    // An empty bias skips all bias checks, and forwardInto then passes a null bias.
    if (bias.data().empty()) {
        return;
    }
    const auto& shape = bias.getShape();
    // Accepts {n} or {n, 1}.
    if (!(shape.size() == 1 || (shape.size() == 2 && shape[1] == 1))) {
        throw COMMON::TavikInvalidParameterException(
            "Linear: Bias tensor must be either 1D or 2D with shape (row, 1).");
    }
    // The value count is checked too, so that the product never reads past the bias
    // even if a tensor's values and shape were to disagree.
    if (shape[0] != weight.getShape()[0] || bias.data().size() != shape[0]) {
        throw COMMON::TavikInvalidParameterException(
            "Linear: Weights and bias tensor shapes do not match.");
    }
}

BLAS::Tensor Linear::forward(const BLAS::Tensor& input) {
    Functional::Utils::validateLinearInput(input, weight);
    // The result is zero-filled and sized to the output count.
    std::vector<float> result(outputSize(), 0.0f);
    forwardInto(input.data().data(), inputSize(), result.data(), result.size());
    const auto& shape = input.getShape();
    if (shape.size() == 1) {
        return BLAS::Tensor(std::move(result), {outputSize()});
    }
    return BLAS::Tensor(std::move(result), {shape[0], outputSize()});
}

void Linear::forwardInto(const float* input, size_t inputLength, float* output,
                         size_t outputLength) const {
    const size_t outputs = outputSize();
    const size_t inputs = inputSize();
    if (inputLength != inputs) {
        throw COMMON::TavikInvalidParameterException("validateLinearInput: Invalid input shape.");
    }
    if (outputLength != outputs) {
        throw COMMON::TavikInvalidParameterException("Linear::forwardInto: Invalid output size.");
    }
    const bool hasBias = !bias.data().empty();
    // The weights are passed as outputs x inputs and the input as an inputs x 1 column, which
    // gives an outputs x 1 result. When there is no bias, a null pointer is passed in its place.
    blas->matMul(weight.data().data(), outputs, inputs, false, input, inputs, 1, false,
                 hasBias ? bias.data().data() : nullptr, outputs, 1, output, outputs, 1);
}

}  // namespace nn
}  // namespace MUREL
