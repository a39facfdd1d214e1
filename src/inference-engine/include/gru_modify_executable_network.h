#pragma once

#include <memory>
#include <vector>

#include "gru_executable_network_base.h"
#include "gru_params.h"
#include "gru_update_chain_runtime.h"
#include "murel_ml_ext_layer.h"

namespace MUREL {
namespace INFER {

class Weight;

namespace GRU {

// GRU cell with an update gate only, whose candidate is the first of a chain of
// residual blocks (relu(non-linear) + linear, no normalisation); the last
// non-linear map and a sigmoid give the output. Shared, read-only.
class GruModifyExecutableNetworkRuntime : public GruUpdateChainRuntime {
public:
    explicit GruModifyExecutableNetworkRuntime(const Weight* weight);
    ~GruModifyExecutableNetworkRuntime() override = default;

    using GruExecutableNetworkRuntime::run;
    void run(std::vector<float>& input, std::vector<float>& state, std::vector<float>& output,
             GruWorkspace& workspace) const override;

private:
    GruModifyParams params;
};

class GruModifyExecutableNetwork : public GruExecutableNetworkBase {
public:
    explicit GruModifyExecutableNetwork(const std::shared_ptr<GruModifyExecutableNetworkRuntime>& runtime);
    ~GruModifyExecutableNetwork() override = default;

    void evaluate() override;

private:
    std::shared_ptr<GruModifyExecutableNetworkRuntime> runtime;
};

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
