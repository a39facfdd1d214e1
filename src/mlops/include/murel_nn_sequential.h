#pragma once

#include <memory>
#include <vector>

#include "murel_nn_layer.h"

namespace MUREL {
namespace nn {

// Runs its layers in order; the layers may be shared with other sequences.
class Sequential : public Layer {
public:
    explicit Sequential(const std::vector<std::shared_ptr<Layer>>& layers);
    ~Sequential() override = default;

    BLAS::Tensor forward(BLAS::Tensor&& input) override;
    // Leaves the input untouched.
    BLAS::Tensor forward(const BLAS::Tensor& input) override;

    const std::vector<std::shared_ptr<Layer>>& getLayers() const { return layers; }

private:
    std::vector<std::shared_ptr<Layer>> layers;
};

}  // namespace nn
}  // namespace MUREL
