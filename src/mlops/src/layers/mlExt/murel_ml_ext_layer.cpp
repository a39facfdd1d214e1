/*
 * Gives each layer its own operator, whose numeric facade is created at construction.
 */
#include "murel_ml_ext_layer.h"

namespace MUREL {
namespace nn {

ExtOperator::ExtOperator() : blas(BLAS::MurelBlas::create()) {}

MlExtLayer::MlExtLayer() : op(std::make_shared<ExtOperator>()) {}

}  // namespace nn
}  // namespace MUREL
