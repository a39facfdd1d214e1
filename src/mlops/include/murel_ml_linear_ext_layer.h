#pragma once

#include <cstddef>
#include <vector>

#include "murel_matrix.h"
#include "murel_ml_ext_layer.h"

namespace MUREL {
namespace nn {

// output = input . W + b with W stored inputs x outputs. Keeps references to the
// weight record's matrix and bias, which outlive the layer.
class MurelMlLinearExtLayer : public MlExtLayer {
public:
    // Asserts that the bias has one value per column.
    MurelMlLinearExtLayer(const Containers::Matrix& weights, const std::vector<float>& bias);
    ~MurelMlLinearExtLayer() override = default;

    // Asserts that the input is non-empty and has one value per row.
    void forward(const std::vector<float>& input, std::vector<float>& output) override;

    size_t inputSize() const { return weights.rowSize(); }
    size_t outputSize() const { return weights.colSize(); }

private:
    const Containers::Matrix& weights;
    const std::vector<float>& bias;
};

}  // namespace nn
}  // namespace MUREL
