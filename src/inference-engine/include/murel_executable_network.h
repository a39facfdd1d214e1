#pragma once

#include <cstdint>
#include <vector>

#include "murel_infer_tensor.h"

namespace MUREL {
namespace INFER {

// The read-only part of a network (weights, layers, a back-end session) that all
// network objects of one model file and device share. Never written after construction.
class IExecutableNetworkRuntime {
public:
    virtual ~IExecutableNetworkRuntime() = default;
};

// One stream's network: its buffers and recurrent state. Used by one thread at a time.
//
// The tensor vectors keep their length and order for the network's whole life;
// element 0 is the main input or output. A tensor's data pointer may change on
// reshapeTensor() and evaluate(), so callers read the tensor again after either.
class IExecutableNetwork {
public:
    virtual ~IExecutableNetwork() = default;

    virtual std::vector<Tensor>& getInputs() = 0;
    virtual std::vector<Tensor>& getOutputs() = 0;
    // `tensor` must be an element of getInputs() or getOutputs() itself, not a copy.
    virtual void reshapeTensor(const Tensor& tensor, const std::vector<int64_t>& shape) = 0;
    virtual void evaluate() = 0;
    virtual void reset() = 0;
};

}  // namespace INFER
}  // namespace MUREL
