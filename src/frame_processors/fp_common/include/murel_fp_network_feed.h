#pragma once

#include <cstddef>
#include <initializer_list>
#include <vector>

#include "murel_executable_network.h"

namespace MUREL {
namespace FpCommon {

// Values to copy into one input tensor of a network.
struct NetworkInput {
    const float* values;
    size_t count;
};

// The float values a tensor holds.
struct TensorValues {
    const float* values;
    size_t count;
};

// One evaluation of a network that comes from a model container: copies each input into the
// input tensor at the same position, evaluates and returns the outputs. A tensor without a
// buffer, or one too small for what is copied in, is refused (TavikRuntimeErrorException with
// `who` and the sizes) before anything is written.
std::vector<INFER::Tensor>& evaluateNetwork(INFER::IExecutableNetwork& network,
                                            std::initializer_list<NetworkInput> inputs, const char* who);

// The values of an output tensor; refused (as above) when it has no buffer or fewer than
// `atLeast` values.
TensorValues tensorValues(const INFER::Tensor& tensor, size_t atLeast, const char* who);

}  // namespace FpCommon
}  // namespace MUREL
