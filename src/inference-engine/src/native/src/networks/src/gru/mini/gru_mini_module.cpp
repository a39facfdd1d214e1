/*
 * Full-rank mini GRU cell followed by a three-layer head. The constructor checks the list lengths
 * and then builds one gate map, one candidate map and three head maps. It refuses shapes that do
 * not chain and then hands the maps to buildSequences. step runs one update in the caller's
 * workspace: a sigmoid gate, kept state, and a tanh candidate built from the kept state and the
 * features. It then rewrites the state in the input and runs the head on the candidate through
 * relu, relu and sigmoid.
 */
#include <algorithm>
#include <string>

#include "gru_mini_executable_network.h"
#include "murel_exceptions.h"
#include "murel_nn_functional.h"

namespace MUREL {
namespace INFER {
namespace GRU {
namespace MINI {

namespace {

// Number of entries read from each linear list: one candidate map plus three head maps.
constexpr size_t kLinearCount = 4;

// The module reads entries 0 to 3 of both lists; shorter lists from a file must
// not reach it.
const GruMiniWeights& checkCounts(const GruMiniWeights& weights) {
    // Uses < rather than !=, so longer lists are accepted and entries past index 3 are ignored.
    if (weights.linearWeights.size() < kLinearCount) {
        throw COMMON::TavikInvalidParameterException(
            "GruMiniModule::GruMiniModule: Linear weights must contain 4 weight tensors");
    }
    if (weights.linearBiases.size() < kLinearCount) {
        throw COMMON::TavikInvalidParameterException(
            "GruMiniModule::GruMiniModule: Linear biases must contain 4 bias tensors");
    }
    return weights;
}

}  // namespace

// checkCounts runs inside the first member initializer so that the lists are checked before any of
// them is indexed. This holds only while gateLinear is declared before the other maps.
GruMiniModule::GruMiniModule(const GruMiniWeights& weights)
    : gateLinear(makeLinear(checkCounts(weights).gruWeight, weights.gruBias)),
      candidateLinear(makeLinear(weights.linearWeights[0], weights.linearBiases[0])),
      headLinear{makeLinear(weights.linearWeights[1], weights.linearBiases[1]),
                 makeLinear(weights.linearWeights[2], weights.linearBiases[2]),
                 makeLinear(weights.linearWeights[3], weights.linearBiases[3])} {
    // The state length is the gate's output size. For example, with a gate of 10 inputs and 4
    // outputs, the state is the first 4 input values and the other 6 are features.
    const size_t state = gateLinear->outputSize();
    // Every product of a step must fit the one before it; checked here so that a
    // malformed file is refused when it is loaded, not while audio runs.
    const bool fits = gateLinear->inputSize() >= state &&
                      candidateLinear->outputSize() == state &&
                      candidateLinear->inputSize() == gateLinear->inputSize() &&
                      headLinear[0]->inputSize() == state &&
                      headLinear[1]->inputSize() == headLinear[0]->outputSize() &&
                      headLinear[2]->inputSize() == headLinear[1]->outputSize() &&
                      headLinear[2]->inputSize() == state;
    // An example that passes: gate 10 to 4, candidate 10 to 4, head 4 to 8, then 8 to 4, then 4 to
    // 1. The last head map must take exactly the state length.
    if (!fits) {
        throw COMMON::TavikInvalidParameterException(
            "GruMiniModule::GruMiniModule: Weight tensor shapes do not fit together.");
    }
    // Equal to the gate's output size by the shape check.
    stateShape = {headLinear[2]->inputSize()};
    buildSequences({gateLinear}, {candidateLinear}, {{headLinear[0]}, {headLinear[1]}, {headLinear[2]}});
}

void GruMiniModule::step(BLAS::Tensor& input, GruMiniWorkspace& ws, float* output,
                         size_t outputLength) const {
    // The output must match the last head map exactly. A wrong length throws before the workspace
    // or the state is touched.
    if (outputLength != headLinear[2]->outputSize()) {
        throw COMMON::TavikInvalidParameterException("GruMiniModule::step: Invalid output size.");
    }
    std::vector<float>& u = input.data();
    const size_t stateLength = stateShape[0];
    // resizeTo only reallocates when a length changes, so a workspace reused across steps
    // allocates only on its first step.
    resizeTo(ws.gate, stateLength);
    resizeTo(ws.kept, stateLength);
    resizeTo(ws.candidateInput, gateLinear->inputSize());
    resizeTo(ws.candidate, stateLength);
    resizeTo(ws.hidden1, headLinear[0]->outputSize());
    resizeTo(ws.hidden2, headLinear[1]->outputSize());
    resizeTo(ws.result, headLinear[2]->outputSize());

    // Checks the input length before anything is written.
    gateLinear->forwardInto(u.data(), u.size(), ws.gate.data(), ws.gate.size());
    // The activations work in place on the workspace buffers.
    nn::Functional::sigmoid(ws.gate.data(), ws.gate.size());

    // Fills the kept state and the candidate input, which is the kept state followed by the
    // input's features.
    keepState(u, ws);
    candidateLinear->forwardInto(ws.candidateInput.data(), ws.candidateInput.size(), ws.candidate.data(),
                                 ws.candidate.size());
    nn::Functional::tanh(ws.candidate.data(), ws.candidate.size());

    // Overwrites the first stateLength values of the input with the new state, so the caller's
    // tensor carries the state into the next step.
    writeState(ws, u);

    // The head reads the candidate, not the new state.
    headLinear[0]->forwardInto(ws.candidate.data(), ws.candidate.size(), ws.hidden1.data(), ws.hidden1.size());
    // Relu after the first and second head maps, and sigmoid after the third, match the
    // activations that buildSequences appends.
    nn::Functional::relu(ws.hidden1.data(), ws.hidden1.size());
    headLinear[1]->forwardInto(ws.hidden1.data(), ws.hidden1.size(), ws.hidden2.data(), ws.hidden2.size());
    nn::Functional::relu(ws.hidden2.data(), ws.hidden2.size());
    headLinear[2]->forwardInto(ws.hidden2.data(), ws.hidden2.size(), ws.result.data(), ws.result.size());
    nn::Functional::sigmoid(ws.result.data(), ws.result.size());

    std::copy(ws.result.begin(), ws.result.end(), output);
}

}  // namespace MINI
}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
