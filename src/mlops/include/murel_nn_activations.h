#pragma once

#include "murel_nn_layer.h"

namespace MUREL {
namespace nn {

// The rvalue overloads work in place and hand the argument's storage back, so
// a Sequential allocates nothing for its activations.

class Relu : public Layer {
public:
    ~Relu() override = default;
    BLAS::Tensor forward(BLAS::Tensor&& input) override;
    BLAS::Tensor forward(const BLAS::Tensor& input) override;
};

class Tanh : public Layer {
public:
    ~Tanh() override = default;
    BLAS::Tensor forward(BLAS::Tensor&& input) override;
    BLAS::Tensor forward(const BLAS::Tensor& input) override;
};

class Sigmoid : public Layer {
public:
    ~Sigmoid() override = default;
    BLAS::Tensor forward(BLAS::Tensor&& input) override;
    BLAS::Tensor forward(const BLAS::Tensor& input) override;
};

}  // namespace nn
}  // namespace MUREL
