#pragma once

#include <vector>

#include "murel_ml_ext_layer.h"

namespace MUREL {
namespace nn {

// output[i] = sigmoid(input[i]), computed by the facade; an empty input is refused there.
class SigmoidExt : public MlExtLayer {
public:
    SigmoidExt() = default;
    ~SigmoidExt() override = default;
    void forward(const std::vector<float>& input, std::vector<float>& output) override;
};

}  // namespace nn
}  // namespace MUREL
