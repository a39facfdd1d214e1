/*
 * Computes one row vector times the weight matrix plus the bias through the facade's matrix
 * product, with sizes checked by assertions.
 */
#include "murel_ml_linear_ext_layer.h"

#include "murel_assert.h"

namespace MUREL {
namespace nn {

MurelMlLinearExtLayer::MurelMlLinearExtLayer(const Containers::Matrix& weights,
                                             const std::vector<float>& bias)
    : weights(weights), bias(bias) {
    MUREL_ASSERT_AT(weights.colSize() == bias.size(),
                    "MurelMlLinearExtLayer::MurelMlLinearExtLayer: Incorrect input dimensions.", 31);
}

void MurelMlLinearExtLayer::forward(const std::vector<float>& input, std::vector<float>& output) {
    MUREL_ASSERT_AT(!input.empty() && input.size() == weights.rowSize(),
                    "MurelMlLinearExtLayer::run: incorrect input dimensions.", 66);
    const size_t inputs = weights.rowSize();
    const size_t outputs = weights.colSize();
    // resize allocates only when the output's capacity is too small, so an output buffer reused
    // across calls costs nothing after the first call.
    output.resize(outputs);
    // The input is passed as a 1 x inputs matrix and the weights as inputs x outputs. With 4
    // inputs and 2 outputs, the product plus the bias fills 2 values.
    op->blas->matMul(input.data(), 1, inputs, false, weights.data(), inputs, outputs, false,
                     bias.data(), 1, outputs, output.data(), 1, outputs);
}

}  // namespace nn
}  // namespace MUREL
