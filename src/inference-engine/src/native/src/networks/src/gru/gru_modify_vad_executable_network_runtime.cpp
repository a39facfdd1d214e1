#include "gru_modify_vad_executable_network.h"
#include "murel_assert.h"

namespace MUREL {
namespace INFER {
namespace GRU {

GruModifyVadExecutableNetworkRuntime::GruModifyVadExecutableNetworkRuntime(const Weight* weight)
    : params(weight) {
    const size_t linearCount = params.linearWeights.size();
    const size_t nonLinearCount = params.nonLinearWeights.size();
    // Unsigned on purpose: an empty non-linear list wraps round and fails too.
    // The blocks walk the linear list and read the non-linear matrix of the same
    // index, and the result comes from the last linear matrix: both lists must
    // reach that far.
    MUREL_ASSERT_AT(linearCount >= nonLinearCount - 1 && linearCount >= 1 && nonLinearCount >= linearCount - 1,
                    "GruModifyVadExecutableNetworkRuntime::GruModifyVadExecutableNetworkRuntime: wrong weights' sizes.",
                    15);
    buildChain(params);
}

void GruModifyVadExecutableNetworkRuntime::run(std::vector<float>& input, std::vector<float>& state,
                                               std::vector<float>& /*output*/, GruWorkspace& workspace) const {
    static const ChainChecks kChecks = {
        MUREL_SOURCE_FILE,
        "GruModifyVadExecutableNetworkRuntime::run: incorrect input dimensions.", 39,
        "GruModifyVadExecutableNetworkRuntime::run: weight's incorrect dimensions.", 51,
        "GruModifyVadExecutableNetworkRuntime::run: bias's incorrect dimensions.", 55,
        "GruModifyVadExecutableNetworkRuntime::run: _linear weights incorrect size.", 74,
    };
    const size_t linearCount = linearLayers.size();
    std::vector<float>& scratch = runChain(params, linearCount, kChecks, input, state, workspace);

    // A raw value: voice activity is thresholded by the caller, not squashed here.
    linearLayers[linearCount - 1]->forward(input, scratch);
    input.assign(scratch.begin(), scratch.end());
    MUREL_ASSERT_AT(state.size() == stateSize && input.size() == 1,
                    "GruModifyVadExecutableNetworkRuntime::run: incorrect size.", 82);
}

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
