#include <algorithm>

#include "gru_layer_norm_executable_network.h"
#include "murel_assert.h"
#include "murel_ml_linear_ext_layer.h"
#include "murel_sigmoid_ext.h"

namespace MUREL {
namespace INFER {
namespace GRU {

namespace {

// Scratch slots in the stream's workspace.
enum Slot : size_t { kJoined, kUpdate, kReset, kLinear, kNonLinear, kScratch };

}  // namespace

GruLayerNormExecutableNetworkRuntime::GruLayerNormExecutableNetworkRuntime(const Weight* weight)
    : GruExecutableNetworkRuntime(), params(weight) {
    const size_t linearCount = params.linearWeights.size();
    const size_t nonLinearCount = params.nonLinearWeights.size();
    // Unsigned on purpose: an empty non-linear list wraps round and fails too.
    MUREL_ASSERT_AT(linearCount >= nonLinearCount - 1,
                    "GruLayerNormExecutableNetworkRuntime::GruLayerNormExecutableNetworkRuntime: wrong weights' sizes.", 17);
    // Block i reads the i-th entry of each layer-norm list; a short list from the file
    // would otherwise be read past its end.
    const size_t blocks = nonLinearCount - 1;
    MUREL_ASSERT(params.linearNormGains.size() >= blocks && params.linearNormBiases.size() >= blocks &&
                     params.nonLinearNormGains.size() >= blocks &&
                     params.nonLinearNormBiases.size() >= blocks,
                 "GruLayerNormExecutableNetworkRuntime::GruLayerNormExecutableNetworkRuntime: wrong layer norm weights' sizes.");
    initOperators(params.linearWeights, params.linearBiases, linearLayers);
    initOperators(params.nonLinearWeights, params.nonLinearBiases, nonLinearLayers);
    gruLayer = std::make_shared<nn::MurelMlLinearExtLayer>(params.gruWeight, params.gruBias);
    gruResetLayer = std::make_shared<nn::MurelMlLinearExtLayer>(params.gruResetWeight, params.gruResetBias);
    sigmoid = std::make_shared<nn::SigmoidExt>();
    // The state has the gates' width. The last linear matrix cannot give it: with one
    // residual block that matrix reads the state and the features, and without blocks
    // there is none.
    stateSize = params.gruWeight.colSize();
}

void GruLayerNormExecutableNetworkRuntime::run(std::vector<float>& input, std::vector<float>& state,
                                               std::vector<float>& output, GruWorkspace& workspace) const {
    std::vector<float>& joined = workspace.buffer(kJoined);
    std::vector<float>& update = workspace.buffer(kUpdate);
    std::vector<float>& resetGate = workspace.buffer(kReset);
    std::vector<float>& linear = workspace.buffer(kLinear);
    std::vector<float>& nonLinear = workspace.buffer(kNonLinear);
    std::vector<float>& scratch = workspace.buffer(kScratch);

    joinStateAndInput(state, input, joined);

    MUREL_ASSERT_AT(params.gruWeight.rowSize() == joined.size(),
                    "GruLayerNormExecutableNetworkRuntime::run: incorrect input dimensions for gru.", 41);
    gruLayer->forward(joined, scratch);
    sigmoid->forward(scratch, update);

    MUREL_ASSERT_AT(params.gruResetWeight.rowSize() == joined.size(),
                    "GruLayerNormExecutableNetworkRuntime::run: incorrect input dimensions for grureset", 49);
    gruResetLayer->forward(joined, scratch);
    sigmoid->forward(scratch, resetGate);

    // The input becomes the working vector [r * h, x].
    applyResetGate(resetGate, state, joined, input, scratch);

    const size_t blockCount = nonLinearLayers.size();
    size_t i = 0;
    for (; i + 1 < blockCount; ++i) {
        const Containers::Matrix& l = params.linearWeights[i];
        const Containers::Matrix& n = params.nonLinearWeights[i];
        MUREL_ASSERT_AT(l.colSize() == n.colSize() && l.rowSize() == n.rowSize(),
                        "GruLayerNormExecutableNetworkRuntime::run: weight's incorrect dimensions.", 64);
        MUREL_ASSERT_AT(input.size() == l.rowSize(),
                        "GruLayerNormExecutableNetworkRuntime::run: inOut wrong dimensions.", 68);
        nonLinearLayers[i]->forward(input, nonLinear);
        linearLayers[i]->forward(input, linear);
        normalisedBlock(params, i, linear, nonLinear, update, state, input, scratch);
    }
    MUREL_ASSERT_AT(i + 1 == blockCount, "GruLayerNormExecutableNetworkRuntime::run: incorrect size.", 98);

    nonLinearLayers[blockCount - 1]->forward(input, scratch);
    sigmoid->forward(scratch, output);
}

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
