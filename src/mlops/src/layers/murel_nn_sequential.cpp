#include "murel_nn_sequential.h"

#include <utility>

namespace MUREL {
namespace nn {

Sequential::Sequential(const std::vector<std::shared_ptr<Layer>>& layers) : layers(layers) {}

// The argument itself carries the intermediate values, so activations work in
// place on it; with no layers it comes back unchanged.
BLAS::Tensor Sequential::forward(BLAS::Tensor&& input) {
    for (const auto& entry : layers) {
        // Our own hold keeps the layer alive for the call, whoever else drops it.
        std::shared_ptr<Layer> layer = entry;
        input = layer->forward(std::move(input));
    }
    return std::move(input);
}

BLAS::Tensor Sequential::forward(const BLAS::Tensor& input) {
    BLAS::Tensor current(input);
    return forward(std::move(current));
}

}  // namespace nn
}  // namespace MUREL
