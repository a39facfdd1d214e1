/*
 * Applies the facade's sigmoid to each element, after sizing the output to match the input.
 */
#include "murel_sigmoid_ext.h"

namespace MUREL {
namespace nn {

void SigmoidExt::forward(const std::vector<float>& input, std::vector<float>& output) {
    output.resize(input.size());
    op->blas->affectVectorBySigmoid(input, output);
}

}  // namespace nn
}  // namespace MUREL
