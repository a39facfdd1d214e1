/*
 * Holds the steps shared by the GRU runtimes: building linear layers from weight and bias lists,
 * putting state and features side by side, applying the reset gate, layer-normalising a vector and
 * the plain residual block. All vector maths goes through the BLAS facade created in the
 * constructor. The helpers write into buffers the caller passes, such as a stream's workspace
 * slots, instead of allocating their own; only the three-argument run makes a fresh workspace per
 * call.
 */
#include <algorithm>
#include <cmath>

#include "gru_executable_network_base.h"

#include "murel_assert.h"
#include "murel_ml_linear_ext_layer.h"

namespace MUREL {
namespace INFER {
namespace GRU {

namespace {

// Added after the square root in normalise, so a vector whose values all equal their mean divides
// by 1e-6 instead of zero.
constexpr float kRmsEpsilon = 0.000001f;

}  // namespace

GruExecutableNetworkRuntime::GruExecutableNetworkRuntime() : blas(BLAS::MurelBlas::create()) {}

size_t GruExecutableNetworkRuntime::GetStateSize() const { return stateSize; }

void GruExecutableNetworkRuntime::run(std::vector<float>& input, std::vector<float>& state,
                                      std::vector<float>& output) const {
    // A new workspace per call, so its buffers are allocated again each time; callers that keep a
    // workspace use the four-argument overload.
    GruWorkspace workspace;
    run(input, state, output, workspace);
}

void GruExecutableNetworkRuntime::initOperators(const std::vector<Containers::Matrix>& weights,
                                                const std::vector<std::vector<float>>& biases,
                                                std::vector<std::shared_ptr<nn::MlExtLayer>>& layers) {
    // The lists are paired by index, so a count mismatch would pair a matrix with the wrong bias.
    MUREL_ASSERT_AT(weights.size() == biases.size(),
                    "GruExecutableNetworkRuntime: initOperators: weights and biases counts should be the same.", 27);
    for (size_t i = 0; i < weights.size(); ++i) {
        // Layers are appended, so anything already in the list stays ahead of them.
        layers.push_back(std::make_shared<nn::MurelMlLinearExtLayer>(weights[i], biases[i]));
    }
}

// Puts the state in front of the features in place, e.g. state [s0,s1] and input [a,b,c]: resize
// gives [a,b,c,0,0], the backward copy gives [a,b,a,b,c], then the state gives [s0,s1,a,b,c].
void GruExecutableNetworkRuntime::prependState(const std::vector<float>& state, std::vector<float>& input) {
    const size_t featureCount = input.size();
    input.resize(state.size() + featureCount);
    if (!state.empty()) {
        // copy_backward is needed because the source and destination overlap and the shift is to
        // the right.
        std::copy_backward(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(featureCount), input.end());
        std::copy(state.begin(), state.end(), input.begin());
    }
}

void GruExecutableNetworkRuntime::joinStateAndInput(const std::vector<float>& state,
                                                    const std::vector<float>& input, std::vector<float>& joined) {
    // joined becomes [state, input]; its length is what the gate matrices are checked against.
    joined.resize(state.size() + input.size());
    std::copy(state.begin(), state.end(), joined.begin());
    std::copy(input.begin(), input.end(), joined.begin() + static_cast<std::ptrdiff_t>(state.size()));
}

void GruExecutableNetworkRuntime::applyResetGate(const std::vector<float>& resetGate,
                                                 const std::vector<float>& state,
                                                 const std::vector<float>& joined, std::vector<float>& input,
                                                 std::vector<float>& scratch) const {
    // scratch holds r * h element by element, the reset gate applied to the state.
    blas->vectorMultVector(resetGate, state, scratch);
    // The features are taken from joined, not input, because input is the destination being
    // overwritten; e.g. state 2 and features 3 give a working vector of 5.
    input.resize(scratch.size() + (joined.size() - state.size()));
    std::copy(scratch.begin(), scratch.end(), input.begin());
    std::copy(joined.begin() + static_cast<std::ptrdiff_t>(state.size()), joined.end(),
              input.begin() + static_cast<std::ptrdiff_t>(scratch.size()));
}

void GruExecutableNetworkRuntime::normalise(std::vector<float>& values, const std::vector<float>& gain,
                                            const std::vector<float>& bias, std::vector<float>& scratch) const {
    // Centres the values, divides by their RMS, then scales by gain and adds bias; e.g. [1,3] has
    // mean 2, becomes [-1,1], squares average 1, RMS about 1, so it stays about [-1,1] before gain
    // and bias.
    const float mean = blas->vectorMean(values);
    blas->vectorPlusScalar(values, -mean, values);
    // The facade's RMS (sqrt of the mean square, plus epsilon after the root), with
    // the squares kept in the stream's scratch rather than a fresh temporary.
    scratch.resize(values.size());
    blas->vectorSquare(values.data(), values.size(), scratch.data(), scratch.size());
    const float rms = std::sqrt(blas->vectorMean(scratch)) + kRmsEpsilon;
    blas->vectorMultScalar(values, 1.0f / rms, values);
    blas->vectorMultVector(values, gain, values);
    blas->vectorPlusVector(values, bias, values);
}

void GruExecutableNetworkRuntime::plainBlock(size_t index, std::vector<float>& linear,
                                             std::vector<float>& nonLinear, const std::vector<float>& update,
                                             std::vector<float>& state, std::vector<float>& input,
                                             std::vector<float>& scratch) const {
    // The block's output overwrites input, which the next block reads as its working vector.
    blas->affectV1ByReluAddV2(nonLinear, linear, input);
    // Only the first block updates the state; later blocks only change the working vector.
    if (index == 0) {
        blas->vectorSymmetricSumWithCoefficient(input, update, state, scratch);
        // The new state is built in scratch and copied back, so the call never reads and writes
        // state at once.
        state.assign(scratch.begin(), scratch.end());
    }
}

}  // namespace GRU
}  // namespace INFER
}  // namespace MUREL
