#pragma once

#include "murel_tensor.h"

namespace MUREL {
namespace nn {

// A step of a tensor network. The rvalue overload may work in place on its
// argument; by default it reads it like the const overload.
class Layer {
public:
    virtual ~Layer() = default;
    virtual BLAS::Tensor forward(BLAS::Tensor&& input);
    virtual BLAS::Tensor forward(const BLAS::Tensor& input) = 0;
};

}  // namespace nn
}  // namespace MUREL
