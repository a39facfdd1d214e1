#pragma once

#include <cstddef>
#include <memory>

#include "murel_blas.h"
#include "murel_nn_layer.h"

namespace MUREL {
namespace nn {

// y = W x + b with W of shape {outputs, inputs}. Keeps references to the
// weight and bias: they belong to the weight record, which outlives the layer.
class Linear : public Layer {
public:
    // An empty bias (no elements) means no bias is added.
    Linear(const BLAS::Tensor& weight, const BLAS::Tensor& bias);
    ~Linear() override = default;

    using Layer::forward;
    BLAS::Tensor forward(const BLAS::Tensor& input) override;

    // The same product into a caller's buffer of outputSize() floats; allocates
    // nothing. Throws TavikInvalidParameterException on a length mismatch.
    void forwardInto(const float* input, size_t inputLength, float* output,
                     size_t outputLength) const;

    size_t inputSize() const { return weight.getShape()[1]; }
    size_t outputSize() const { return weight.getShape()[0]; }
    const BLAS::Tensor& getWeight() const { return weight; }
    const BLAS::Tensor& getBias() const { return bias; }

private:
    const BLAS::Tensor& weight;
    const BLAS::Tensor& bias;
    std::shared_ptr<BLAS::MurelBlas> blas;
};

}  // namespace nn
}  // namespace MUREL
