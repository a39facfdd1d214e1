/*
 * Shared machinery of the mini GRU modules. buildSequences wraps the gate, candidate and head maps
 * into Sequential chains with their activations. The rvalue forward runs a whole update with fresh
 * vectors on each call. keepState and writeState do the same state arithmetic in a caller's
 * workspace for the derived modules' step. Both paths read the state from the first stateShape[0]
 * values of the input and write the new state back there.
 */
#include <algorithm>
#include <utility>

#include "gru_mini_network_base.h"
#include "murel_nn_activations.h"

namespace MUREL {
namespace INFER {
namespace GRU {
namespace MINI {

// One BLAS instance is created per module and used for every element-wise vector operation below.
GruMiniModuleBase::GruMiniModuleBase() : blas(BLAS::MurelBlas::create()) {}

void GruMiniModuleBase::buildSequences(const Maps& gateMaps, const Maps& candidateMaps,
                                       const Maps (&headMaps)[3]) {
    // A single sigmoid instance is shared by the gate chain and the end of the head.
    auto sigmoid = std::make_shared<nn::Sigmoid>();
    auto relu = std::make_shared<nn::Relu>();
    auto tanh = std::make_shared<nn::Tanh>();
    Maps gateLayers(gateMaps);
    gateLayers.push_back(sigmoid);
    Maps candidateLayers(candidateMaps);
    candidateLayers.push_back(tanh);
    Maps headLayers;
    for (size_t i = 0; i < 3; ++i) {
        headLayers.insert(headLayers.end(), headMaps[i].begin(), headMaps[i].end());
        // The first two head stages end in relu and the third in sigmoid. Each stage may
        // contribute one map or a factor pair.
        headLayers.push_back(i < 2 ? std::shared_ptr<nn::Layer>(relu) : std::shared_ptr<nn::Layer>(sigmoid));
    }
    gate = std::make_shared<nn::Sequential>(std::move(gateLayers));
    candidate = std::make_shared<nn::Sequential>(std::move(candidateLayers));
    head = std::make_shared<nn::Sequential>(std::move(headLayers));
}

// The const-reference overload does no work and returns an empty tensor, so callers must pass an
// rvalue to get a result.
BLAS::Tensor GruMiniModuleBase::forward(const BLAS::Tensor& /*input*/) { return BLAS::Tensor(); }

BLAS::Tensor GruMiniModuleBase::forward(BLAS::Tensor&& input) {
    const size_t stateLength = stateShape[0];
    // Checks the input length against the gate before anything reads the state.
    BLAS::Tensor z = gate->forward(static_cast<const BLAS::Tensor&>(input));
    std::vector<float>& u = input.data();
    // For an input of 10 values and a state of 4, six trailing features remain.
    const size_t featureCount = u.size() - stateLength;

    std::vector<float> kept(stateLength);
    blas->vectorMultiplyBySymmetricCoefficient(u.data(), stateLength, z.data().data(), z.data().size(),
                                               kept.data(), kept.size());

    std::vector<float> joined(kept);
    // Appends u[stateLength] through the end, so `joined` holds the kept state followed by the
    // features.
    joined.insert(joined.end(), u.end() - static_cast<std::ptrdiff_t>(featureCount), u.end());
    BLAS::Tensor n = candidate->forward(BLAS::Tensor(std::move(joined), {stateLength + featureCount}));

    std::vector<float> update;
    blas->vectorMultVector(z.data(), n.data(), update);
    // The new state, the gate times the candidate plus the kept state, overwrites the input's
    // first stateLength values.
    blas->vectorPlusVector(update.data(), update.size(), kept.data(), kept.size(), u.data(), stateLength);

    // The head is fed the candidate, not the new state.
    return head->forward(static_cast<const BLAS::Tensor&>(n));
}

// ws.gate, ws.kept and ws.candidateInput must already be sized. candidateInput must have the
// input's length, or the feature copy runs past its end.
void GruMiniModuleBase::keepState(const std::vector<float>& u, GruMiniWorkspace& ws) const {
    const size_t stateLength = stateShape[0];
    blas->vectorMultiplyBySymmetricCoefficient(u.data(), stateLength, ws.gate.data(), ws.gate.size(),
                                               ws.kept.data(), ws.kept.size());
    std::copy(ws.kept.begin(), ws.kept.end(), ws.candidateInput.begin());
    std::copy(u.begin() + static_cast<std::ptrdiff_t>(stateLength), u.end(),
              ws.candidateInput.begin() + static_cast<std::ptrdiff_t>(stateLength));
}

void GruMiniModuleBase::writeState(GruMiniWorkspace& ws, std::vector<float>& u) const {
    // Must follow the candidate's activation: the update is the element-wise product of the gate
    // and the candidate, written into ws.update.
    blas->vectorMultVector(ws.gate, ws.candidate, ws.update);
    blas->vectorPlusVector(ws.update.data(), ws.update.size(), ws.kept.data(), ws.kept.size(), u.data(),
                           stateShape[0]);
}

std::shared_ptr<nn::Linear> GruMiniModuleBase::makeLinear(const BLAS::Tensor& weight, const BLAS::Tensor& bias) {
    return std::make_shared<nn::Linear>(weight, bias);
}

// The length is compared first, so equal sizes never call resize. When resize runs, it keeps the
// leading values.
void GruMiniModuleBase::resizeTo(std::vector<float>& buffer, size_t length) {
    if (buffer.size() != length) {
        buffer.resize(length);
    }
}

}  // namespace MINI
}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
