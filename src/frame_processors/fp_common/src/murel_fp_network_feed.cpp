/*
 * Copies float inputs into an executable network's input tensors by position, runs the network and
 * returns its outputs. It also views an output tensor as floats. Both throw a runtime error naming
 * the caller when a tensor holds too few values.
 */
#include "murel_fp_network_feed.h"

#include <cstring>
#include <string>

#include "murel_exceptions.h"

namespace MUREL {
namespace FpCommon {

namespace {

// A tensor without data, or with a negative element count, counts as holding 0 values, so the size
// checks fail rather than copy.
size_t elementCount(const INFER::Tensor& tensor) {
    const int64_t n = tensor.info.totalNumberOfElements();
    return tensor.data == nullptr || n < 0 ? 0 : static_cast<size_t>(n);
}

}  // namespace

std::vector<INFER::Tensor>& evaluateNetwork(INFER::IExecutableNetwork& network,
                                            std::initializer_list<NetworkInput> inputs, const char* who) {
    std::vector<INFER::Tensor>& tensors = network.getInputs();
    size_t position = 0;
    // Every input is checked before any is copied, so a throw leaves all tensors untouched.
    // Tensors beyond the given inputs are not written.
    for (const NetworkInput& input : inputs) {
        if (position >= tensors.size() || elementCount(tensors[position]) < input.count) {
            throw COMMON::TavikRuntimeErrorException(
                std::string(who) + ": network input " + std::to_string(position) + " holds " +
                std::to_string(position < tensors.size() ? elementCount(tensors[position]) : 0) + " values, " +
                std::to_string(input.count) + " are to be copied in.");
        }
        ++position;
    }
    position = 0;
    for (const NetworkInput& input : inputs) {
        std::memcpy(tensors[position++].data, input.values, input.count * sizeof(float));
    }
    // The result is a reference to the network's own output vector, not a copy.
    network.evaluate();
    return network.getOutputs();
}

TensorValues tensorValues(const INFER::Tensor& tensor, size_t atLeast, const char* who) {
    const size_t n = elementCount(tensor);
    if (tensor.data == nullptr || n < atLeast) {
        throw COMMON::TavikRuntimeErrorException(std::string(who) + ": the network output holds " +
                                                 std::to_string(n) + " values, " + std::to_string(atLeast) +
                                                 " are needed.");
    }
    return {static_cast<const float*>(tensor.data), n};
}

}  // namespace FpCommon
}  // namespace MUREL
