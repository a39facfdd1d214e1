#include "murel_nn_layer.h"

namespace MUREL {
namespace nn {

BLAS::Tensor Layer::forward(BLAS::Tensor&& input) {
    const BLAS::Tensor& view = input;
    return forward(view);
}

}  // namespace nn
}  // namespace MUREL
