#include "gru_modify_vad_executable_network.h"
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

GruModifyVadExecutableNetworkRuntime::GruModifyVadExecutableNetworkRuntime(const Weight* weight)
    : GruExecutableNetworkRuntime(), params(weight) {
    const size_t linearCount = params.linearWeights.size();
    const size_t nonLinearCount = params.nonLinearWeights.size();
    // Unsigned on purpose: an empty non-linear list wraps round and fails too.
    // The blocks walk the linear list and read the non-linear matrix of the same
    // index, and the result comes from the last linear matrix: both lists must
    // reach that far.
    MUREL_ASSERT(linearCount >= nonLinearCount - 1 && linearCount >= 1 && nonLinearCount >= linearCount - 1,
                 "GruModifyVadExecutableNetworkRuntime::GruModifyVadExecutableNetworkRuntime: wrong weights' sizes.");
    initOperators(params.linearWeights, params.linearBiases, linearLayers);
    initOperators(params.nonLinearWeights, params.nonLinearBiases, nonLinearLayers);
    gruLayer = std::make_shared<nn::MurelMlLinearExtLayer>(params.gruWeight, params.gruBias);
    sigmoid = std::make_shared<nn::SigmoidExt>();
    stateSize = params.nonLinearWeights.back().rowSize();
}

void GruModifyVadExecutableNetworkRuntime::run(std::vector<float>& input, std::vector<float>& state,
                                               std::vector<float>& /*output*/, GruWorkspace& workspace) const {
    std::vector<float>& update = workspace.buffer(kUpdate);
    std::vector<float>& linear = workspace.buffer(kLinear);
    std::vector<float>& nonLinear = workspace.buffer(kNonLinear);
    std::vector<float>& scratch = workspace.buffer(kScratch);

    prependState(state, input);
    MUREL_ASSERT(params.gruWeight.rowSize() == input.size(),
                 "GruModifyVadExecutableNetworkRuntime::run: incorrect input dimensions.");
    gruLayer->forward(input, scratch);
    sigmoid->forward(scratch, update);

    const size_t linearCount = linearLayers.size();
    size_t i = 0;
    for (; i + 1 < linearCount; ++i) {
        const Containers::Matrix& l = params.linearWeights[i];
        const Containers::Matrix& n = params.nonLinearWeights[i];
        MUREL_ASSERT(l.colSize() == n.colSize() && l.rowSize() == n.rowSize(),
                     "GruModifyVadExecutableNetworkRuntime::run: weight's incorrect dimensions.");
        MUREL_ASSERT(input.size() == l.rowSize(),
                     "GruModifyVadExecutableNetworkRuntime::run: bias's incorrect dimensions.");
        nonLinearLayers[i]->forward(input, nonLinear);
        linearLayers[i]->forward(input, linear);
        plainBlock(i, linear, nonLinear, update, state, input, scratch);
    }
    MUREL_ASSERT(i + 1 == linearCount,
                 "GruModifyVadExecutableNetworkRuntime::run: _linear weights incorrect size.");

    // A raw value: voice activity is thresholded by the caller, not squashed here.
    linearLayers[linearCount - 1]->forward(input, scratch);
    input.assign(scratch.begin(), scratch.end());
    MUREL_ASSERT(state.size() == stateSize && input.size() == 1,
                 "GruModifyVadExecutableNetworkRuntime::run: incorrect size.");
}

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
