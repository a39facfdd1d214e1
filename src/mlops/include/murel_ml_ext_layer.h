#pragma once

#include <memory>
#include <vector>

#include "murel_blas.h"

namespace MUREL {
namespace nn {

// Holds the numeric facade of one vector layer.
class ExtOperator {
public:
    ExtOperator();
    virtual ~ExtOperator() = default;

    std::shared_ptr<BLAS::MurelBlas> blas;
};

// A step of a matrix-based network over plain float vectors. forward resizes
// the caller's output, which allocates nothing once it has its final length.
class MlExtLayer {
public:
    MlExtLayer();
    virtual ~MlExtLayer() = default;
    virtual void forward(const std::vector<float>& input, std::vector<float>& output) = 0;

protected:
    std::shared_ptr<ExtOperator> op;
};

}  // namespace nn
}  // namespace MUREL
