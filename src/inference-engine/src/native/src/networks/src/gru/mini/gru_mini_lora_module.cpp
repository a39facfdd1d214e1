#include <algorithm>
#include <vector>

#include "gru_mini_lora_executable_network.h"
#include "murel_assert.h"
#include "murel_exceptions.h"
#include "murel_never_destroyed.h"
#include "murel_nn_functional.h"

namespace MUREL {
namespace INFER {
namespace GRU {
namespace MINI {

namespace {

constexpr size_t kGruWeightCount = 2;
constexpr size_t kLinearWeightCount = 8;
constexpr size_t kGruBiasCount = 1;
constexpr size_t kLinearBiasCount = 4;

// The first factor of each pair carries no bias: an empty tensor makes Linear
// compute W v alone. One instance serves every layer of every module.
const BLAS::Tensor& noBias() {
    static const COMMON::NeverDestroyed<BLAS::Tensor> empty;
    return *empty;
}

// B (A v) + b into `output`, with A v in `rank`.
void factored(const nn::Linear& a, const nn::Linear& b, const float* input, size_t inputLength,
              std::vector<float>& rank, std::vector<float>& output) {
    a.forwardInto(input, inputLength, rank.data(), a.outputSize());
    b.forwardInto(rank.data(), a.outputSize(), output.data(), output.size());
}

}  // namespace

GruMiniLoraModule::GruMiniLoraModule(const GruMiniBaseWeights& weights) {
    MUREL_ASSERT_AT(weights.gruWeights.size() == kGruWeightCount, "GRU weights must contain 2 weight tensors", 18);
    MUREL_ASSERT_AT(weights.linearWeights.size() == kLinearWeightCount, "Learner weights must contain 8 weight tensors", 19);
    MUREL_ASSERT_AT(weights.gruBiases.size() == kGruBiasCount, "GRU biases must contain 1 bias tensor", 20);
    MUREL_ASSERT_AT(weights.linearBiases.size() == kLinearBiasCount, "Learner biases must contain 4 bias tensors", 21);

    const auto& w = weights.linearWeights;
    const auto& b = weights.linearBiases;
    gateA = makeLinear(weights.gruWeights[0], noBias());
    gateB = makeLinear(weights.gruWeights[1], weights.gruBiases[0]);
    candidateA = makeLinear(w[0], noBias());
    candidateB = makeLinear(w[1], b[0]);
    for (size_t i = 0; i < 3; ++i) {
        headA[i] = makeLinear(w[2 + 2 * i], noBias());
        headB[i] = makeLinear(w[3 + 2 * i], b[1 + i]);
    }
    stateShape = {gateB->outputSize()};
    // The state is the first H values of the cell input, and the network's feature
    // pointer sits H values into it: a narrower input would put both past its end.
    MUREL_ASSERT(gateA->inputSize() >= stateShape[0], "GRU state must not be longer than the GRU input");

    buildSequences({gateA, gateB}, {candidateA, candidateB},
                   {{headA[0], headB[0]}, {headA[1], headB[1]}, {headA[2], headB[2]}});
}

void GruMiniLoraModule::step(BLAS::Tensor& input, GruMiniLoraWorkspace& ws, float* output,
                             size_t outputLength) const {
    if (outputLength != outputSize()) {
        throw COMMON::TavikInvalidParameterException("GruMiniLoraModule::step: Invalid output size.");
    }
    std::vector<float>& u = input.data();
    const size_t stateLength = stateShape[0];
    size_t rank = std::max(gateA->outputSize(), candidateA->outputSize());
    for (const auto& a : headA) {
        rank = std::max(rank, a->outputSize());
    }
    resizeTo(ws.rank, rank);
    resizeTo(ws.gate, gateB->outputSize());
    resizeTo(ws.kept, stateLength);
    resizeTo(ws.candidateInput, gateA->inputSize());
    resizeTo(ws.candidate, candidateB->outputSize());
    resizeTo(ws.hidden1, headB[0]->outputSize());
    resizeTo(ws.hidden2, headB[1]->outputSize());
    resizeTo(ws.result, headB[2]->outputSize());

    // Checks the input length before anything is written.
    factored(*gateA, *gateB, u.data(), u.size(), ws.rank, ws.gate);
    nn::Functional::sigmoid(ws.gate.data(), ws.gate.size());

    keepState(u, ws);
    factored(*candidateA, *candidateB, ws.candidateInput.data(), ws.candidateInput.size(), ws.rank,
             ws.candidate);
    nn::Functional::tanh(ws.candidate.data(), ws.candidate.size());

    // The state is written only after every check that the update can meet.
    writeState(ws, u);

    // The head reads the candidate, not the new state.
    factored(*headA[0], *headB[0], ws.candidate.data(), ws.candidate.size(), ws.rank, ws.hidden1);
    nn::Functional::relu(ws.hidden1.data(), ws.hidden1.size());
    factored(*headA[1], *headB[1], ws.hidden1.data(), ws.hidden1.size(), ws.rank, ws.hidden2);
    nn::Functional::relu(ws.hidden2.data(), ws.hidden2.size());
    factored(*headA[2], *headB[2], ws.hidden2.data(), ws.hidden2.size(), ws.rank, ws.result);
    nn::Functional::sigmoid(ws.result.data(), ws.result.size());

    std::copy(ws.result.begin(), ws.result.end(), output);
}

}  // namespace MINI
}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
