/*
 * Shared helpers for the GRU network tests: they feed features into an executable network, read
 * outputs and state, compare float vectors within a relative tolerance, and build synthetic weight
 * files. The builders write records through `WeightFileBuilder` with values from `pattern`, and
 * give each tensor, matrix or vector its own seed so that records differ. `buildLora`,
 * `buildModify` and `buildSepDense` each write a version text and then their records in a fixed
 * order, with shapes taken from a shapes struct, so tests make failing files by changing one shape
 * or, for SepDense, leaving out one record.
 */
#include "gru_network_test_helpers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "gru_test_helpers.h"
#include "weight_file_builder.h"

namespace MUREL {
namespace INFER {
namespace testing {

// Reshapes the input to 1 by n first and only then fetches its data pointer, since the reshape may
// move the buffer.
std::vector<float> feedReshaped(IExecutableNetwork& network, const std::vector<float>& features) {
    network.reshapeTensor(network.getInputs()[0], {1, static_cast<int64_t>(features.size())});
    // An empty vector may have no data pointer, so nothing is copied and the network runs with a
    // zero-length input.
    if (!features.empty()) {
        std::memcpy(network.getInputs()[0].data, features.data(), features.size() * sizeof(float));
    }
    network.evaluate();
    const Tensor& out = network.getOutputs()[0];
    const auto* values = static_cast<const float*>(out.data);
    // The output length is its last dimension, so shape {1} gives one value and {1, O} gives O.
    return std::vector<float>(values, values + out.info.shape.back());
}

// Writes into the input as it stands; the caller must pass no more floats than the input holds.
std::vector<float> feedFixed(IExecutableNetwork& network, const std::vector<float>& features) {
    std::memcpy(network.getInputs()[0].data, features.data(), features.size() * sizeof(float));
    network.evaluate();
    const Tensor& out = network.getOutputs()[0];
    const auto* values = static_cast<const float*>(out.data);
    return std::vector<float>(values, values + out.info.shape.back());
}

// Requires a second output holding the state with a shape of {1, length}.
std::vector<float> stateTensorOf(IExecutableNetwork& network) {
    const Tensor& state = network.getOutputs()[1];
    const auto* values = static_cast<const float*>(state.data);
    return std::vector<float>(values, values + state.info.shape[1]);
}

// Reads the stateLength floats that end at the input's data pointer. This is valid only for
// networks whose buffer keeps the state immediately before the features.
std::vector<float> stateBeforeFeatures(IExecutableNetwork& network, size_t stateLength) {
    const auto* features = static_cast<const float*>(network.getInputs()[0].data);
    return std::vector<float>(features - stateLength, features);
}

void expectClose(const std::vector<float>& actual, const std::vector<float>& expected, const std::string& what,
                 float tolerance) {
    ASSERT_EQ(actual.size(), expected.size()) << what;
    for (size_t i = 0; i < actual.size(); ++i) {
        // The allowed error grows with the expected value: with a tolerance of 1e-6, an expected
        // 250 allows 2.5e-4, and an expected 0.01 still allows 1e-6.
        EXPECT_NEAR(actual[i], expected[i], tolerance * std::max(1.0f, std::abs(expected[i])))
            << what << " [" << i << "]";
    }
}

namespace {

// An empty shape gives 1, the element count of a scalar.
size_t product(const std::vector<uint64_t>& shape) {
    size_t n = 1;
    for (uint64_t d : shape) {
        n *= d;
    }
    return n;
}

// Writes the tensor count after the key, then one tensor per shape, with the seed rising by one
// per tensor; for example, eight linear weights from seed 30 use seeds 30 to 37.
void tensorList(WeightFileBuilder& b, const std::string& name, const std::vector<std::vector<uint64_t>>& shapes,
                uint32_t seed) {
    b.key(name, 8).i32(static_cast<int32_t>(shapes.size()));
    for (const auto& shape : shapes) {
        b.tensorValue(shape, pattern(product(shape), seed++));
    }
}

// Row and column counts are narrowed to int32_t, as the builder's matrix record takes.
void matrix(WeightFileBuilder& b, size_t rows, size_t cols, uint32_t seed) {
    b.matrixValue(static_cast<int32_t>(rows), static_cast<int32_t>(cols), pattern(rows * cols, seed));
}

// `count` maps; map i reads `firstRows` values when i = 0, else `rows`, and gives `cols`.
void matrixList(WeightFileBuilder& b, const std::string& name, size_t count, size_t firstRows, size_t rows,
                size_t cols, uint32_t seed) {
    b.key(name, 6).i32(static_cast<int32_t>(count));
    for (size_t i = 0; i < count; ++i) {
        matrix(b, i == 0 ? firstRows : rows, cols, seed + static_cast<uint32_t>(i));
    }
}

// `offset` is added to every value; the gain lists pass 1.0 so that their values are shifted by
// one.
void vectorList(WeightFileBuilder& b, const std::string& name, const std::vector<size_t>& lengths, uint32_t seed,
                float offset = 0.0f) {
    b.key(name, 5).i32(static_cast<int32_t>(lengths.size()));
    for (size_t length : lengths) {
        std::vector<float> values = pattern(length, seed++);
        for (auto& v : values) {
            v += offset;
        }
        b.vectorValue(values);
    }
}

}  // namespace

// Every weight is a pair with A of rank r by inputs and B of outputs by r. The GRU maps H + F to
// H, and the linear chain goes H + F to H, H to H1, H1 to H2 and H2 to O, with one bias per stage.
// For example, H = 3, F = 2 and r = 2 give GRU factors {2, 5} and {3, 2}.
LoraShapes loraShapes(size_t H, size_t F, size_t H1, size_t H2, size_t O, size_t r) {
    LoraShapes s;
    s.gruWeights = {{r, H + F}, {H, r}};
    s.gruBiases = {{H}};
    s.linearWeights = {{r, H + F}, {H, r}, {r, H}, {H1, r}, {r, H1}, {H2, r}, {r, H2}, {O, r}};
    s.linearBiases = {{H}, {H1}, {H2}, {O}};
    return s;
}

// The seeds 10, 20, 30 and 50 keep the lists apart as long as each list stays short enough not to
// reach the next seed.
std::vector<uint8_t> buildLora(const LoraShapes& s) {
    WeightFileBuilder b;
    b.textRecord("Version", "ZNR_2.0.0");
    tensorList(b, "WeightGRU", s.gruWeights, 10);
    tensorList(b, "BaesGRU", s.gruBiases, 20);
    tensorList(b, "WeightLinear", s.linearWeights, 30);
    tensorList(b, "BaesLinear", s.linearBiases, 50);
    return b.data();
}

std::vector<uint8_t> buildModify(const ModifyShapes& s) {
    // Both the GRU matrix and every first map read all H + F values.
    const size_t in = s.H + s.F;
    WeightFileBuilder b;
    b.textRecord("Version", s.version);
    b.key("WeightGRU", 4);
    matrix(b, in, s.H, 1);
    b.vectorRecord("BaesGRU", pattern(s.H, 2));
    // Linear maps are written before non-linear ones, and the list is told apart by comparing its
    // address.
    for (const auto* list : {&s.linearCols, &s.nonLinearCols}) {
        const bool linear = list == &s.linearCols;
        b.key(linear ? "WeightLinear" : "WeightNonLinear", 6).i32(static_cast<int32_t>(list->size()));
        for (size_t i = 0; i < list->size(); ++i) {
            // Map 0 reads H + F rows, map 1 reads `secondRows` when that is set, and every other
            // map reads H. For `vadShapes()` this gives linear maps of (H + F) by 3, H by 3 and H
            // by 1.
            const size_t rows = i == 0 ? in : (i == 1 && s.secondRows != 0 ? s.secondRows : s.H);
            matrix(b, rows, (*list)[i], (linear ? 10 : 30) + static_cast<uint32_t>(i));
        }
        // Each map's bias is as long as its column count.
        vectorList(b, linear ? "BaesLinear" : "BaesNonLinear", *list, linear ? 20 : 40);
    }
    return b.data();
}

ModifyShapes vadShapes() {
    ModifyShapes s;
    s.F = kVadFeatures;
    s.linearCols = {3, 3, 1};
    s.nonLinearCols = {3, 3};
    s.version = "VAD_0.0.1";
    return s;
}

std::vector<uint8_t> buildSepDense(const SepDenseShapes& s) {
    const size_t in = s.H + s.F;
    WeightFileBuilder full;
    WeightFileBuilder skipped;
    // Records go to `skipped` when their key is the one to leave out.
    auto to = [&](const std::string& key) -> WeightFileBuilder& { return key == s.omit ? skipped : full; };
    full.textRecord("Version", "0.0.7");
    // The first stage maps H + F (first map) or H values to R, and the second stage maps R to H.
    matrixList(to("WeightLinears1"), "WeightLinears1", s.linear1, in, s.H, s.R, 100);
    vectorList(to("BiasLinears1"), "BiasLinears1", std::vector<size_t>(s.linear1, s.R), 110);
    matrixList(to("WeightNonLinears1"), "WeightNonLinears1", s.nonLinear1, in, s.H, s.R, 120);
    vectorList(to("BiasNonLinears1"), "BiasNonLinears1", std::vector<size_t>(s.nonLinear1, s.R), 130);
    // `key` returns the builder, so the matrix is written to whichever builder the key went to.
    matrix(to("WeightGRUs1").key("WeightGRUs1", 4), in, s.R, 140);
    to("BiasGRUs1").vectorRecord("BiasGRUs1", pattern(s.R, 141));
    matrixList(to("WeightLinears2"), "WeightLinears2", s.linear2, s.R, s.R, s.H, 150);
    vectorList(to("BiasLinears2"), "BiasLinears2", std::vector<size_t>(s.linear2, s.H), 160);
    matrixList(to("WeightNonLinears2"), "WeightNonLinears2", s.nonLinear2, s.R, s.R, s.H, 170);
    vectorList(to("BiasNonLinears2"), "BiasNonLinears2", std::vector<size_t>(s.nonLinear2, s.H), 180);
    matrix(to("WeightGRUs2").key("WeightGRUs2", 4), s.R, s.H, 190);
    to("BiasGRUs2").vectorRecord("BiasGRUs2", pattern(s.H, 191));
    // `s.norms` vectors of length H each, used for the two biases and the two gains.
    const std::vector<size_t> norms(s.norms, s.H);
    vectorList(to("BiasLinearNorm"), "BiasLinearNorm", norms, 200);
    vectorList(to("BiasNonLinearNorm"), "BiasNonLinearNorm", norms, 210);
    vectorList(to("GainLinearNorm"), "GainLinearNorm", norms, 220, 1.0f);
    vectorList(to("GainNonLinearNorm"), "GainNonLinearNorm", norms, 230, 1.0f);
    matrix(to("WeightGRU_resets1").key("WeightGRU_resets1", 4), in, s.R, 240);
    to("BiasGRU_resets1").vectorRecord("BiasGRU_resets1", pattern(s.R, 241));
    matrix(to("WeightGRU_resets2").key("WeightGRU_resets2", 4), s.R, s.H, 250);
    to("BiasGRU_resets2").vectorRecord("BiasGRU_resets2", pattern(s.H, 251));
    // The last matrix maps the H state values to the O outputs.
    matrix(to("Wlast").key("Wlast", 4), s.H, s.O, 260);
    to("Blast").vectorRecord("Blast", pattern(s.O, 261));
    return full.data();
}

}  // namespace testing
}  // namespace INFER
}  // namespace MUREL
