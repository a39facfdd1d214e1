#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exec_network_cache.h"
#include "murel_executable_network_configuration.h"
#include "weight.h"
#include "weight_file_builder.h"

namespace MUREL {
namespace INFER {
namespace testing {

// One frame of a reference run: the features fed, the output and state expected after it.
struct ReferenceFrame {
    std::vector<float> features;
    std::vector<float> output;
    std::vector<float> state;
};

// Reads tests/inference/data/<stem>.weights and <stem>.expected (made by
// tools/reference/gru_reference.py).
std::vector<uint8_t> readDataFile(const std::string& name);
std::shared_ptr<Weight> loadWeight(const std::vector<uint8_t>& bytes);
std::vector<ReferenceFrame> readReference(const std::string& stem);

std::shared_ptr<ExecutableNetworkConfiguration> makeConfiguration(const std::string& fileUid,
                                                                  const std::vector<uint8_t>& bytes);

// Deterministic values in [-0.5, 0.5).
std::vector<float> pattern(size_t count, uint32_t seed);

// Small single-gate network files: tensors stored outputs x inputs.
struct MiniShapes {
    std::vector<std::vector<uint64_t>> weights;  // "WeightLinear"
    std::vector<std::vector<uint64_t>> biases;   // "BaesLinear"
    std::vector<uint64_t> gruWeight = {2, 3};
    std::vector<uint64_t> gruBias = {2};
    bool withGruWeight = true;
};
MiniShapes miniShapes(size_t H, size_t F, size_t H1, size_t O);
std::vector<uint8_t> buildMini(const MiniShapes& shapes);

// Small layer-normalised network files: matrices stored inputs x outputs.
struct LayerNormShapes {
    size_t H = 3, F = 2, O = 1, K = 3;
    size_t linearCount = 2;  // K - 1
    size_t normCount = 2;    // per layer-norm list
    size_t normLength = 3;   // H
    bool mismatchSecondBlock = false;
    std::string version = "0.0.6";
};
std::vector<uint8_t> buildLayerNorm(const LayerNormShapes& shapes);

}  // namespace testing
}  // namespace INFER
}  // namespace MUREL
