/*
 * Runs the separated-dense GRU variant, in which each dense map of the other variants becomes two
 * linear layers applied in turn, the first from params.first and the second from params.second.
 * run joins state and features, computes the update and reset gates through such pairs and a
 * sigmoid, forms the working vector [r * h, x], runs every non-linear pair as a block through
 * normalisedBlock, then maps the result through lastLayer and a sigmoid into output. All
 * intermediate vectors live in the caller's workspace slots.
 */
#include <algorithm>

#include "gru_sep_dense_executable_network.h"
#include "murel_assert.h"
#include "murel_ml_linear_ext_layer.h"
#include "murel_sigmoid_ext.h"

namespace MUREL {
namespace INFER {
namespace GRU {

namespace {

// Scratch slots in the stream's workspace.
enum Slot : size_t { kJoined, kUpdate, kReset, kLinear, kNonLinear, kMiddle, kScratch };

// One linear layer over a weight matrix and bias, the building unit of every separated pair.
std::shared_ptr<nn::MlExtLayer> linearLayer(const Containers::Matrix& weights, const std::vector<float>& bias) {
    return std::make_shared<nn::MurelMlLinearExtLayer>(weights, bias);
}

// (input . M1 + m1) . M2 + m2, through `middle`.
void separated(const std::shared_ptr<nn::MlExtLayer>& firstMap, const std::shared_ptr<nn::MlExtLayer>& secondMap,
               const std::vector<float>& input, std::vector<float>& middle, std::vector<float>& output) {
    // middle is overwritten on each call, so it only carries a value between the two maps of one
    // pair.
    firstMap->forward(input, middle);
    secondMap->forward(middle, output);
}

}  // namespace

GruSepDenseExecutableNetworkRuntime::GruSepDenseExecutableNetworkRuntime(const Weight* weight)
    : GruExecutableNetworkRuntime(), params(weight) {
    const GruParams& first = params.first;
    const GruParams& second = params.second;
    // The block count comes from the first half's non-linear list; every other list is checked
    // against it below.
    const size_t blocks = first.nonLinearWeights.size();
    // Unsigned on purpose: an empty non-linear list wraps round and fails too.
    MUREL_ASSERT_AT(first.linearWeights.size() >= blocks - 1,
                    "GruSepDenseExecutableNetworkRuntime::GruSepDenseExecutableNetworkRuntime: wrong weights' sizes.", 17);
    // Every non-linear pair is a block, and block i reads entry i of every list: a
    // short list from the file would otherwise be read past its end.
    MUREL_ASSERT_AT(first.linearWeights.size() >= blocks && second.linearWeights.size() >= blocks &&
                        second.nonLinearWeights.size() >= blocks,
                    "GruSepDenseExecutableNetworkRuntime::GruSepDenseExecutableNetworkRuntime: wrong weights' sizes.", 17);
    // Block i reads entry i of each layer-norm list, so each must have at least one entry per
    // block.
    MUREL_ASSERT(params.linearNormGains.size() >= blocks && params.linearNormBiases.size() >= blocks &&
                     params.nonLinearNormGains.size() >= blocks && params.nonLinearNormBiases.size() >= blocks,
                 "GruSepDenseExecutableNetworkRuntime::GruSepDenseExecutableNetworkRuntime: wrong layer norm weights' sizes.");
    initOperators(first.linearWeights, first.linearBiases, linearLayers1);
    initOperators(first.nonLinearWeights, first.nonLinearBiases, nonLinearLayers1);
    gruLayer1 = linearLayer(first.gruWeight, first.gruBias);
    initOperators(second.linearWeights, second.linearBiases, linearLayers2);
    initOperators(second.nonLinearWeights, second.nonLinearBiases, nonLinearLayers2);
    gruLayer2 = linearLayer(second.gruWeight, second.gruBias);
    gruResetLayer1 = linearLayer(params.gruResetWeight1, params.gruResetBias1);
    gruResetLayer2 = linearLayer(params.gruResetWeight2, params.gruResetBias2);
    lastLayer = linearLayer(params.lastWeight, params.lastBias);
    sigmoid = std::make_shared<nn::SigmoidExt>();
    // The state width comes from the last layer's weight matrix.
    stateSize = params.lastWeight.rowSize();
}

void GruSepDenseExecutableNetworkRuntime::run(std::vector<float>& input, std::vector<float>& state,
                                              std::vector<float>& output, GruWorkspace& workspace) const {
    std::vector<float>& joined = workspace.buffer(kJoined);
    std::vector<float>& update = workspace.buffer(kUpdate);
    std::vector<float>& resetGate = workspace.buffer(kReset);
    std::vector<float>& linear = workspace.buffer(kLinear);
    std::vector<float>& nonLinear = workspace.buffer(kNonLinear);
    std::vector<float>& middle = workspace.buffer(kMiddle);
    std::vector<float>& scratch = workspace.buffer(kScratch);
    const GruParams& first = params.first;
    const GruParams& second = params.second;

    joinStateAndInput(state, input, joined);

    // Only the first gate matrix is checked against the joined width; the second map of each pair
    // reads middle.
    MUREL_ASSERT_AT(first.gruWeight.rowSize() == joined.size(),
                    "GruSepDenseExecutableNetworkRuntime::run: incorrect input dimensions.", 53);
    // The update gate is computed first and kept in its own slot, since scratch and middle are
    // reused by the reset gate next.
    separated(gruLayer1, gruLayer2, joined, middle, scratch);
    sigmoid->forward(scratch, update);
    // Both gates read joined, which still holds [h, x] because input is only rewritten afterwards.
    separated(gruResetLayer1, gruResetLayer2, joined, middle, scratch);
    sigmoid->forward(scratch, resetGate);

    // The input becomes the working vector [r * h, x].
    applyResetGate(resetGate, state, joined, input, scratch);

    const size_t blockCount = nonLinearLayers1.size();
    size_t i = 0;
    // Every non-linear pair is a full block here; the output head is the separate lastLayer.
    for (; i < blockCount; ++i) {
        const Containers::Matrix& l1 = first.linearWeights[i];
        const Containers::Matrix& n1 = first.nonLinearWeights[i];
        const Containers::Matrix& l2 = second.linearWeights[i];
        const Containers::Matrix& n2 = second.nonLinearWeights[i];
        // The first half's matrices must share their input width and the second half's their
        // output width, so both branches read the same working vector and yield vectors of one
        // length.
        MUREL_ASSERT_AT(l2.colSize() == n2.colSize() && l1.rowSize() == n1.rowSize(),
                        "GruSepDenseExecutableNetworkRuntime::run: weight's incorrect dimensions.", 79);
        MUREL_ASSERT_AT(second.linearBiases[i].size() == second.nonLinearBiases[i].size() && input.size() == l1.rowSize(),
                        "GruSepDenseExecutableNetworkRuntime::run: bias's incorrect dimensions.", 84);
        // Both branches read the same working vector, which normalisedBlock overwrites only after
        // both are computed.
        separated(nonLinearLayers1[i], nonLinearLayers2[i], input, middle, nonLinear);
        separated(linearLayers1[i], linearLayers2[i], input, middle, linear);
        normalisedBlock(params, i, linear, nonLinear, update, state, input, scratch);
    }
    // A short loop would leave blocks unrun, so the count is confirmed before the output head.
    MUREL_ASSERT_AT(i == blockCount, "GruSepDenseExecutableNetworkRuntime::run: incorrect weight's size.", 122);

    // The output head reads the working vector left by the last block.
    lastLayer->forward(input, scratch);
    sigmoid->forward(scratch, output);
}

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
