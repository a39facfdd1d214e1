#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "murel_assert.h"
#include "murel_executable_network.h"

namespace MUREL {
namespace INFER {
namespace testing {

// One frame through a matrix-based network as the probability detector drives it:
// reshape "Input", write the features, evaluate, read "Output".
std::vector<float> feedReshaped(IExecutableNetwork& network, const std::vector<float>& features);
// One frame through a network with a fixed input: write at the "Input" data pointer,
// evaluate, read as many floats as "Output"'s last dimension gives.
std::vector<float> feedFixed(IExecutableNetwork& network, const std::vector<float>& features);
// The "State" output tensor's values.
std::vector<float> stateTensorOf(IExecutableNetwork& network);
// The state of a mini network: the part of its cell input in front of the features.
std::vector<float> stateBeforeFeatures(IExecutableNetwork& network, size_t stateLength);

// |actual - expected| <= tolerance * max(1, |expected|), element by element.
void expectClose(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what,
                 float tolerance = 2e-5f);

// Small low-rank single-gate files ("ZNR_2.0.0"): tensors stored outputs x inputs.
struct LoraShapes {
    std::vector<std::vector<uint64_t>> gruWeights;     // "WeightGRU": Ag, Bg
    std::vector<std::vector<uint64_t>> gruBiases;      // "BaesGRU": bg
    std::vector<std::vector<uint64_t>> linearWeights;  // "WeightLinear": A0, B0 .. A3, B3
    std::vector<std::vector<uint64_t>> linearBiases;   // "BaesLinear": b0 .. b3
};
// State H, features F, head widths H1 and H2, outputs O, every rank r.
LoraShapes loraShapes(size_t H, size_t F, size_t H1, size_t H2, size_t O, size_t r);
std::vector<uint8_t> buildLora(const LoraShapes& shapes);

// Small update-gate files ("0.0.5", "VAD_0.0.1"): matrices stored inputs x outputs.
// Map i of either list reads H + F values when i = 0, else H; its column count is
// given in the list.
struct ModifyShapes {
    size_t H = 3, F = 2;
    std::vector<size_t> linearCols = {3, 3};
    std::vector<size_t> nonLinearCols = {3, 3, 1};
    size_t secondRows = 0;  // rows of map 1 in both lists; 0 means H
    std::string version = "0.0.5";
};
std::vector<uint8_t> buildModify(const ModifyShapes& shapes);
// The voice-activity form ("VAD_0.0.1"): 244 features, two blocks, one raw output.
constexpr size_t kVadFeatures = 244;
ModifyShapes vadShapes();

// Small separated-dense files ("0.0.7"). Each count is the length of its list.
struct SepDenseShapes {
    size_t H = 3, F = 2, O = 1, R = 2;
    size_t nonLinear1 = 2, linear1 = 2, linear2 = 2, nonLinear2 = 2, norms = 2;
    std::string omit;  // a key left out of the file
};
std::vector<uint8_t> buildSepDense(const SepDenseShapes& shapes);

}  // namespace testing
}  // namespace INFER
}  // namespace MUREL
