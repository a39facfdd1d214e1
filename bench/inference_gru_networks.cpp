// Cost of one evaluation of each recurrent network class other than the production
// noise network, at sizes their models have: the low-rank noise network at the
// production network's width, the classifier-style networks at the width of the
// shipped classifier (120 state values, 90 features; the voice-activity network
// takes its fixed 244). Frames go through the networks' tensors as their callers
// drive them.
// Run with e.g. --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
// and compare the "min" rows.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "gru_mini_lora_executable_network.h"
#include "gru_modify_executable_network.h"
#include "gru_modify_vad_executable_network.h"
#include "gru_sep_dense_executable_network.h"
#include "weight.h"

namespace {

using MUREL::BLAS::Tensor;
using MUREL::Containers::AnyMap;
using MUREL::Containers::Matrix;
using MUREL::INFER::Weight;
namespace GRU = MUREL::INFER::GRU;

// Sizes of the classifier-style networks: 120 state values and 90 features, so their first maps
// take 210 inputs.
constexpr size_t kClassifierState = 120;
constexpr size_t kClassifierFeatures = 90;

// Returns count normal values of mean 0 and standard deviation scale, drawn from the shared
// generator. The order of calls therefore fixes every value.
std::vector<float> randomValues(std::mt19937& rng, size_t count, float scale) {
    std::normal_distribution<float> normal(0.0f, scale);
    std::vector<float> values(count);
    for (auto& v : values) {
        v = normal(rng);
    }
    return values;
}

// Scales by the last dimension: {r, 1775} gets 1/sqrt(1775), about 0.0237, and a bias {H} gets
// 1/sqrt(H).
Tensor randomTensor(std::mt19937& rng, std::vector<size_t> shape) {
    size_t count = 1;
    for (size_t d : shape) {
        count *= d;
    }
    const float scale = 1.0f / std::sqrt(static_cast<float>(shape.back()));
    return Tensor(randomValues(rng, count, scale), shape);
}

// Unlike randomTensor, this scales by the row count, which is the number of inputs in the inputs x
// outputs layout.
Matrix randomMatrix(std::mt19937& rng, size_t rows, size_t cols) {
    Matrix m;
    m.resize(rows, cols, randomValues(rng, rows * cols, 1.0f / std::sqrt(static_cast<float>(rows))));
    return m;
}

template <typename V>
void put(Weight& weight, const std::string& key, V&& value) {
    // The key is inserted with AnyMap::KeepExisting; each benchmark starts from a new Weight and
    // uses every key once.
    weight.records.insert(key, std::forward<V>(value), AnyMap::KeepExisting);
}

// One map per entry of `rows` and `cols` (inputs x outputs), each with a bias.
void matrixList(std::mt19937& rng, Weight& weight, const std::string& weights, const std::string& biases,
                const std::vector<size_t>& rows, const std::vector<size_t>& cols) {
    // cols must have at least as many entries as rows, since both are indexed by i. Each bias is
    // cols[i] long, the map's output width.
    std::vector<Matrix> matrices;
    std::vector<std::vector<float>> vectors;
    for (size_t i = 0; i < rows.size(); ++i) {
        matrices.push_back(randomMatrix(rng, rows[i], cols[i]));
        vectors.push_back(randomValues(rng, cols[i], 0.1f));
    }
    put(weight, weights, std::move(matrices));
    put(weight, biases, std::move(vectors));
}

// Makes count lists of length values, each near offset: offset 1 gives gains around 1 with
// deviation 0.1, and offset 0 gives biases around 0.
std::vector<std::vector<float>> norms(std::mt19937& rng, size_t count, size_t length, float offset) {
    std::vector<std::vector<float>> lists;
    for (size_t i = 0; i < count; ++i) {
        std::vector<float> v = randomValues(rng, length, 0.1f);
        for (auto& x : v) {
            x += offset;
        }
        lists.push_back(std::move(v));
    }
    return lists;
}

// Feeds frames as the probability detector does: reshape, write, evaluate.
template <typename Network>
void runReshaped(benchmark::State& state, Network& network, const std::vector<float>& features) {
    // A batch of one frame of all features, e.g. {1, 90} for the classifier.
    const std::vector<int64_t> shape = {1, static_cast<int64_t>(features.size())};
    for (auto _ : state) {
        // The data pointer is read again after each reshape rather than cached before the loop.
        network.reshapeTensor(network.getInputs()[0], shape);
        std::memcpy(network.getInputs()[0].data, features.data(), features.size() * sizeof(float));
        network.evaluate();
        benchmark::DoNotOptimize(network.getOutputs()[0].data);
    }
}

// Arguments: state length H and rank r; F = 600 features and O = 150 outputs, the
// production network's.
void BM_GruMiniLoraEvaluate(benchmark::State& state) {
    const size_t H = static_cast<size_t>(state.range(0));
    const size_t r = static_cast<size_t>(state.range(1));
    const size_t F = 600, O = 150;
    std::mt19937 rng(7);
    Weight weight;
    std::vector<Tensor> gru;
    // The gate map is stored as two factors, {r, H+F} then {H, r}, with its one bias also inside a
    // vector.
    gru.push_back(randomTensor(rng, {r, H + F}));
    gru.push_back(randomTensor(rng, {H, r}));
    std::vector<Tensor> gruBias;
    gruBias.push_back(randomTensor(rng, {H}));
    std::vector<Tensor> linear;
    std::vector<Tensor> linearBias;
    const size_t ins[] = {H + F, H, H, H};
    const size_t outs[] = {H, H, H, O};
    // Each of the four maps adds a down factor {r, in} and an up factor {out, r}, so WeightLinear
    // holds eight tensors and BaesLinear four. At H = 1175 and r = 128 the first map's factors
    // hold 227200 + 150400 = 377600 values, against 2085625 for a full 1175 x 1775 map.
    for (size_t i = 0; i < 4; ++i) {
        linear.push_back(randomTensor(rng, {r, ins[i]}));
        linear.push_back(randomTensor(rng, {outs[i], r}));
        linearBias.push_back(randomTensor(rng, {outs[i]}));
    }
    put(weight, "WeightGRU", std::move(gru));
    put(weight, "BaesGRU", std::move(gruBias));
    put(weight, "WeightLinear", std::move(linear));
    put(weight, "BaesLinear", std::move(linearBias));

    // weight is declared before network and so outlives it; the runtime holds its address.
    GRU::GruMiniLoraExecutableNetwork network(std::make_shared<GRU::MINI::GruMiniLoraExecutableNetworkRuntime>(&weight));
    const std::vector<float> features = randomValues(rng, F, 1.0f);
    float* input = static_cast<float*>(network.getInputs()[0].data);
    for (auto _ : state) {
        std::memcpy(input, features.data(), F * sizeof(float));
        network.evaluate();
        benchmark::DoNotOptimize(network.getOutputs()[0].data);
    }
}

// Four non-linear maps (three blocks and the output), three linear: the shipped
// classifier's layout.
void BM_GruModifyEvaluate(benchmark::State& state) {
    const size_t H = kClassifierState, F = kClassifierFeatures;
    std::mt19937 rng(8);
    Weight weight;
    // The gate maps 210 inputs to 120 values.
    put(weight, "WeightGRU", randomMatrix(rng, H + F, H));
    put(weight, "BaesGRU", randomValues(rng, H, 0.1f));
    matrixList(rng, weight, "WeightLinear", "BaesLinear", {H + F, H, H}, {H, H, H});
    // The last non-linear map narrows 120 values to the single output.
    matrixList(rng, weight, "WeightNonLinear", "BaesNonLinear", {H + F, H, H, H}, {H, H, H, 1});
    GRU::GruModifyExecutableNetwork network(std::make_shared<GRU::GruModifyExecutableNetworkRuntime>(&weight));
    runReshaped(state, network, randomValues(rng, F, 1.0f));
}

// Four linear maps (three blocks and the raw output), three non-linear.
void BM_GruModifyVadEvaluate(benchmark::State& state) {
    // The feature count is the network class's own kInputLength rather than 90.
    const size_t H = kClassifierState, F = GRU::GruModifyVadExecutableNetwork::kInputLength;
    std::mt19937 rng(9);
    Weight weight;
    put(weight, "WeightGRU", randomMatrix(rng, H + F, H));
    put(weight, "BaesGRU", randomValues(rng, H, 0.1f));
    // Here the linear list carries the fourth map, ending in one value.
    matrixList(rng, weight, "WeightLinear", "BaesLinear", {H + F, H, H, H}, {H, H, H, 1});
    matrixList(rng, weight, "WeightNonLinear", "BaesNonLinear", {H + F, H, H}, {H, H, H});
    GRU::GruModifyVadExecutableNetwork network(std::make_shared<GRU::GruModifyVadExecutableNetworkRuntime>(&weight));
    const std::vector<float> features = randomValues(rng, F, 1.0f);
    // This network is fed without a reshape, by writing straight into its first input.
    for (auto _ : state) {
        std::memcpy(network.getInputs()[0].data, features.data(), F * sizeof(float));
        network.evaluate();
        benchmark::DoNotOptimize(network.getOutputs()[0].data);
    }
}

// Argument: the inner width R of every split map; three blocks and a one-value output.
void BM_GruSepDenseEvaluate(benchmark::State& state) {
    // K = 3 blocks; every map is split into an (inputs x R) part and an (R x 120) part. At R = 32
    // the first block holds 210*32 + 32*120 = 10560 weights against 25200 unsplit; at R = 120 it
    // holds 39600.
    const size_t H = kClassifierState, F = kClassifierFeatures, K = 3;
    const size_t R = static_cast<size_t>(state.range(0));
    std::mt19937 rng(10);
    Weight weight;
    const std::vector<size_t> firstRows = {H + F, H, H};
    const std::vector<size_t> inner(K, R);
    const std::vector<size_t> secondRows(K, R);
    const std::vector<size_t> width(K, H);
    matrixList(rng, weight, "WeightLinears1", "BiasLinears1", firstRows, inner);
    matrixList(rng, weight, "WeightNonLinears1", "BiasNonLinears1", firstRows, inner);
    matrixList(rng, weight, "WeightLinears2", "BiasLinears2", secondRows, width);
    matrixList(rng, weight, "WeightNonLinears2", "BiasNonLinears2", secondRows, width);
    // The update gate and the reset gate are split the same way, 210 to R then R to 120.
    put(weight, "WeightGRUs1", randomMatrix(rng, H + F, R));
    put(weight, "BiasGRUs1", randomValues(rng, R, 0.1f));
    put(weight, "WeightGRUs2", randomMatrix(rng, R, H));
    put(weight, "BiasGRUs2", randomValues(rng, H, 0.1f));
    put(weight, "WeightGRU_resets1", randomMatrix(rng, H + F, R));
    put(weight, "BiasGRU_resets1", randomValues(rng, R, 0.1f));
    put(weight, "WeightGRU_resets2", randomMatrix(rng, R, H));
    put(weight, "BiasGRU_resets2", randomValues(rng, H, 0.1f));
    // One normalisation bias and gain list per block, each 120 long.
    put(weight, "BiasLinearNorm", norms(rng, K, H, 0.0f));
    put(weight, "BiasNonLinearNorm", norms(rng, K, H, 0.0f));
    put(weight, "GainLinearNorm", norms(rng, K, H, 1.0f));
    put(weight, "GainNonLinearNorm", norms(rng, K, H, 1.0f));
    // The final map takes 120 values to one.
    put(weight, "Wlast", randomMatrix(rng, H, 1));
    put(weight, "Blast", randomValues(rng, 1, 0.1f));
    GRU::GruSepDenseExecutableNetwork network(std::make_shared<GRU::GruSepDenseExecutableNetworkRuntime>(&weight));
    runReshaped(state, network, randomValues(rng, F, 1.0f));
}

// On a shared machine the fastest repetition is the least disturbed one.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

}  // namespace

// The argument pairs are {H, r}.
BENCHMARK(BM_GruMiniLoraEvaluate)->Args({1175, 128})->Args({1175, 256})->ComputeStatistics("min", fastest);
BENCHMARK(BM_GruModifyEvaluate)->ComputeStatistics("min", fastest);
BENCHMARK(BM_GruModifyVadEvaluate)->ComputeStatistics("min", fastest);
// R = 32 and R = 120, the latter equal to the state width.
BENCHMARK(BM_GruSepDenseEvaluate)->Arg(32)->Arg(120)->ComputeStatistics("min", fastest);
