#include "gru_modify_executable_network.h"
#include "murel_assert.h"
#include "murel_ml_linear_ext_layer.h"
#include "murel_sigmoid_ext.h"

namespace MUREL {
namespace INFER {
namespace GRU {

namespace {

// Scratch slots in the stream's workspace.
enum Slot : size_t { kUpdate, kLinear, kNonLinear, kScratch };

}  // namespace

GruModifyExecutableNetworkRuntime::GruModifyExecutableNetworkRuntime(const Weight* weight)
    : GruExecutableNetworkRuntime(), params(weight) {
    const size_t linearCount = params.linearWeights.size();
    const size_t nonLinearCount = params.nonLinearWeights.size();
    // Unsigned on purpose: an empty non-linear list wraps round and fails too.
    MUREL_ASSERT(linearCount >= nonLinearCount - 1,
                 "GruModifyExecutableNetworkRuntime::GruModifyExecutableNetworkRuntime: wrong weights' sizes.");
    initOperators(params.linearWeights, params.linearBiases, linearLayers);
    initOperators(params.nonLinearWeights, params.nonLinearBiases, nonLinearLayers);
    gruLayer = std::make_shared<nn::MurelMlLinearExtLayer>(params.gruWeight, params.gruBias);
    sigmoid = std::make_shared<nn::SigmoidExt>();
    // Without linear blocks the state is never updated, but it still has the gate's
    // width: the last linear matrix does not exist to give it.
    stateSize = linearCount == 0 ? params.gruWeight.colSize() : params.linearWeights.back().rowSize();
}

void GruModifyExecutableNetworkRuntime::run(std::vector<float>& input, std::vector<float>& state,
                                            std::vector<float>& output, GruWorkspace& workspace) const {
    std::vector<float>& update = workspace.buffer(kUpdate);
    std::vector<float>& linear = workspace.buffer(kLinear);
    std::vector<float>& nonLinear = workspace.buffer(kNonLinear);
    std::vector<float>& scratch = workspace.buffer(kScratch);

    prependState(state, input);
    MUREL_ASSERT(params.gruWeight.rowSize() == input.size(),
                 "GruModifyExecutableNetworkRuntime::run: incorrect input dimensions.");
    gruLayer->forward(input, scratch);
    sigmoid->forward(scratch, update);

    const size_t blockCount = nonLinearLayers.size();
    size_t i = 0;
    for (; i + 1 < blockCount; ++i) {
        const Containers::Matrix& l = params.linearWeights[i];
        const Containers::Matrix& n = params.nonLinearWeights[i];
        MUREL_ASSERT(l.colSize() == n.colSize() && l.rowSize() == n.rowSize(),
                     "GruModifyExecutableNetworkRuntime::run: weight's incorrect dimensions.");
        MUREL_ASSERT(input.size() == l.rowSize(),
                     "GruModifyExecutableNetworkRuntime::run: bias's incorrect dimensions.");
        nonLinearLayers[i]->forward(input, nonLinear);
        linearLayers[i]->forward(input, linear);
        plainBlock(i, linear, nonLinear, update, state, input, scratch);
    }
    MUREL_ASSERT(i + 1 == blockCount, "GruModifyExecutableNetworkRuntime::run: incorrect size.");

    nonLinearLayers[blockCount - 1]->forward(input, scratch);
    sigmoid->forward(scratch, output);
}

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
