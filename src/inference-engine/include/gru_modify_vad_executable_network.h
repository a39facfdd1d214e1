#pragma once

#include <cstddef>
#include <cstdint>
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

// Voice-activity variant of the update-gate cell: blocks run over the linear list,
// and the last linear map gives one raw (unbounded) value, left in the input vector.
// Shared, read-only.
class GruModifyVadExecutableNetworkRuntime : public GruUpdateChainRuntime {
public:
    explicit GruModifyVadExecutableNetworkRuntime(const Weight* weight);
    ~GruModifyVadExecutableNetworkRuntime() override = default;

    using GruExecutableNetworkRuntime::run;
    // Leaves the result in `input` and does not touch `output`.
    void run(std::vector<float>& input, std::vector<float>& state, std::vector<float>& output,
             GruWorkspace& workspace) const override;

private:
    GruParams params;
};

// A fixed input of kInputLength features, written at the "Input" data pointer
// without reshaping; one float is read at the "Output" data pointer, which is the
// start of the same buffer. Reshape and reset are refused.
class GruModifyVadExecutableNetwork : public GruExecutableNetworkBase {
public:
    explicit GruModifyVadExecutableNetwork(const std::shared_ptr<GruModifyVadExecutableNetworkRuntime>& runtime);
    ~GruModifyVadExecutableNetwork() override = default;

    void reshapeTensor(const Tensor& tensor, const std::vector<int64_t>& shape) override;
    void evaluate() override;
    void reset() override;

    void validateTensorsData() override;
    Tensor getInputTensor() override;
    Tensor getOutputTensor() override;

    static constexpr size_t kInputLength = 244;
    static constexpr int32_t kScalarLayout = 7;

private:
    std::shared_ptr<GruModifyVadExecutableNetworkRuntime> runtime;
};

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
