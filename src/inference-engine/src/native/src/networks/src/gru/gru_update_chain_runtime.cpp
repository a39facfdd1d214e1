/*
 * Builds and runs one GRU update chain. buildChain turns the parameter lists into layer operators,
 * a GRU projection and a sigmoid. runChain uses those operators, so it must come after buildChain
 * with the same params. It prepends the state to the input, computes the update gate, and then
 * runs paired nonlinear and linear blocks through plainBlock. All intermediate vectors live in
 * four slots of the caller's workspace.
 */
#include "gru_update_chain_runtime.h"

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

void GruUpdateChainRuntime::buildChain(const GruParams& params) {
    initOperators(params.linearWeights, params.linearBiases, linearLayers);
    initOperators(params.nonLinearWeights, params.nonLinearBiases, nonLinearLayers);
    gruLayer = std::make_shared<nn::MurelMlLinearExtLayer>(params.gruWeight, params.gruBias);
    sigmoid = std::make_shared<nn::SigmoidExt>();
    // The state size is the GRU weight's column count.
    stateSize = params.gruWeight.colSize();
}

std::vector<float>& GruUpdateChainRuntime::runChain(const GruParams& params, size_t blockCount,
                                                    const ChainChecks& checks, std::vector<float>& input,
                                                    std::vector<float>& state, GruWorkspace& workspace) const {
    std::vector<float>& update = workspace.buffer(kUpdate);
    std::vector<float>& linear = workspace.buffer(kLinear);
    std::vector<float>& nonLinear = workspace.buffer(kNonLinear);
    std::vector<float>& scratch = workspace.buffer(kScratch);
    // Each failed check is reported through handleAssert with the message text and line carried by
    // `checks`, so the report points at the caller's source.
    const auto check = [&checks](bool condition, const char* text, size_t line) {
        if (!condition) {
            COMMON::handleAssert(text, checks.sourceFile, line, "run");
        }
    };

    // The GRU weight's row count covers state and input together, so the dimension check can only
    // pass after the state has been prepended.
    prependState(state, input);
    check(params.gruWeight.rowSize() == input.size(), checks.inputDimensions, checks.inputDimensionsLine);
    gruLayer->forward(input, scratch);
    sigmoid->forward(scratch, update);

    size_t i = 0;
    // Runs blockCount - 1 blocks. With blockCount 3, i takes 0 and 1 and ends at 2. Writing i + 1
    // < blockCount also avoids unsigned wrap when blockCount is 0.
    for (; i + 1 < blockCount; ++i) {
        const Containers::Matrix& l = params.linearWeights[i];
        const Containers::Matrix& n = params.nonLinearWeights[i];
        check(l.colSize() == n.colSize() && l.rowSize() == n.rowSize(), checks.weightDimensions,
              checks.weightDimensionsLine);
        check(input.size() == l.rowSize(), checks.biasDimensions, checks.biasDimensionsLine);
        nonLinearLayers[i]->forward(input, nonLinear);
        linearLayers[i]->forward(input, linear);
        plainBlock(i, linear, nonLinear, update, state, input, scratch);
    }
    // Fails when blockCount is 0, because i stays 0 and 0 + 1 != 0. Otherwise it holds after the
    // loop.
    check(i + 1 == blockCount, checks.finalIndex, checks.finalIndexLine);
    // The result is a reference into the workspace and stays valid only while that workspace and
    // its slot are left untouched.
    return scratch;
}

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
