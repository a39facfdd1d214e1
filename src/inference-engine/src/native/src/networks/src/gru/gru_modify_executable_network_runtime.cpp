/*
 * Runs the modify GRU variant. The constructor checks the weight list counts and builds its layers
 * through buildChain. run hands the shared gate-and-block chain this variant's assertion messages,
 * then maps the chain's working vector through the last non-linear layer and a sigmoid into
 * output.
 */
#include "gru_modify_executable_network.h"
#include "murel_assert.h"

namespace MUREL {
namespace INFER {
namespace GRU {

GruModifyExecutableNetworkRuntime::GruModifyExecutableNetworkRuntime(const Weight* weight)
    : params(weight) {
    const size_t linearCount = params.linearWeights.size();
    const size_t nonLinearCount = params.nonLinearWeights.size();
    // Unsigned on purpose: an empty non-linear list wraps round and fails too.
    MUREL_ASSERT_AT(linearCount >= nonLinearCount - 1,
                    "GruModifyExecutableNetworkRuntime::GruModifyExecutableNetworkRuntime: wrong weights' sizes.", 16);
    buildChain(params);
}

void GruModifyExecutableNetworkRuntime::run(std::vector<float>& input, std::vector<float>& state,
                                            std::vector<float>& output, GruWorkspace& workspace) const {
    // Static, so the message table is built on the first call and shared by every later call.
    static const ChainChecks kChecks = {
        MUREL_SOURCE_FILE,
        "GruModifyExecutableNetworkRuntime::run: incorrect input dimensions.", 40,
        "GruModifyExecutableNetworkRuntime::run: weight's incorrect dimensions.", 52,
        "GruModifyExecutableNetworkRuntime::run: bias's incorrect dimensions.", 56,
        "GruModifyExecutableNetworkRuntime::run: incorrect size.", 74,
    };
    const size_t blockCount = nonLinearLayers.size();
    // The returned reference is a workspace buffer that is free again once the chain is done, and
    // is reused below for the pre-sigmoid values.
    std::vector<float>& scratch = runChain(params, blockCount, kChecks, input, state, workspace);
    // The last non-linear layer is the output head, not a block; the constructor's count check
    // rejects an empty non-linear list, so blockCount - 1 does not wrap.
    nonLinearLayers[blockCount - 1]->forward(input, scratch);
    sigmoid->forward(scratch, output);
}

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
