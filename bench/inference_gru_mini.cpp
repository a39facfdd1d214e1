// Cost of one evaluation of the production noise network, next to the bare BLAS
// calls it is made of, so that the layer library's overhead shows as the ratio.
// Arguments: state length H; F = 600 features and O = 150 outputs throughout.
// Run with e.g. --benchmark_repetitions=15 --benchmark_enable_random_interleaving=true
// and compare the "min" rows.
#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "gru_mini_executable_network.h"
#include "weight.h"

namespace {

using MUREL::BLAS::Tensor;
using MUREL::Containers::AnyMap;

// Every model here has 600 input features and 150 outputs. The network input u is H state values
// followed by these 600 features.
constexpr size_t kFeatures = 600;
constexpr size_t kOutputs = 150;

// Fills a tensor of the given shape with normal values of mean 0 and standard deviation scale. The
// value count is the product of the dimensions, so {150, 384} gives 57600 values and an empty
// shape gives one.
Tensor randomTensor(std::mt19937& rng, std::vector<size_t> shape, float scale) {
    size_t count = 1;
    for (size_t d : shape) {
        count *= d;
    }
    std::normal_distribution<float> normal(0.0f, scale);
    std::vector<float> values(count);
    for (auto& v : values) {
        v = normal(rng);
    }
    return Tensor(std::move(values), shape);
}

// Builds the weight records for a given state length H from seed 7, so every benchmark at the same
// H sees identical weights and features. Changing the order of the draws below changes every later
// value.
struct Model {
    explicit Model(size_t H) : H(H) {
        std::mt19937 rng(7);
        const size_t in = H + kFeatures;
        // Scale 1/sqrt(H + 600): about 0.0237 for H = 1175 (in = 1775) and about 0.0319 for H =
        // 384 (in = 984).
        const float s = 1.0f / std::sqrt(static_cast<float>(in));
        std::vector<Tensor> weights;
        weights.push_back(randomTensor(rng, {H, in}, s));
        weights.push_back(randomTensor(rng, {H, H}, s));
        weights.push_back(randomTensor(rng, {H, H}, s));
        weights.push_back(randomTensor(rng, {kOutputs, H}, s));
        std::vector<Tensor> biases;
        // One bias per linear map, each as long as that map's output count: H, H, H and 150.
        for (size_t n : {H, H, H, kOutputs}) {
            biases.push_back(randomTensor(rng, {n}, 0.1f));
        }
        // The bare benchmarks read these same keys back through tensors() and tensor(). Linear
        // weights and biases are stored as vectors of four tensors, the gate weight and bias as
        // single tensors.
        weight.records.insert("Version", std::string("ZNR_0.0.1"), AnyMap::KeepExisting);
        weight.records.insert("WeightLinear", std::move(weights), AnyMap::KeepExisting);
        weight.records.insert("BaesLinear", std::move(biases), AnyMap::KeepExisting);
        weight.records.insert("WeightGRU", randomTensor(rng, {H, in}, s), AnyMap::KeepExisting);
        weight.records.insert("BaesGRU", randomTensor(rng, {H}, 0.1f), AnyMap::KeepExisting);
        // The features are drawn last, after all weights, with standard deviation 1.
        features = randomTensor(rng, {kFeatures}, 1.0f).data();
    }

    // The requested type must match what was inserted under the key: vector<Tensor> for
    // WeightLinear and BaesLinear, Tensor for WeightGRU and BaesGRU.
    const std::vector<Tensor>& tensors(const char* key) const {
        return weight.records.getReference<std::vector<Tensor>>(key);
    }
    const Tensor& tensor(const char* key) const { return weight.records.getReference<Tensor>(key); }

    size_t H;
    MUREL::INFER::Weight weight;
    std::vector<float> features;
};

void BM_GruMiniEvaluate(benchmark::State& state) {
    Model model(static_cast<size_t>(state.range(0)));
    // The runtime keeps a pointer to model.weight, so model must outlive runtime and network.
    // Declaring it first ensures that.
    auto runtime = std::make_shared<MUREL::INFER::GRU::MINI::GruMiniExecutableNetworkRuntime>(&model.weight);
    MUREL::INFER::GRU::GruMiniExecutableNetwork network(runtime);
    // The input pointer is fetched once, and every iteration writes the 600 features through it
    // before evaluating.
    float* input = static_cast<float*>(network.getInputs()[0].data);
    for (auto _ : state) {
        std::memcpy(input, model.features.data(), kFeatures * sizeof(float));
        network.evaluate();
        benchmark::DoNotOptimize(network.getOutputs()[0].data);
    }
}

// The module's tensor-returning step, which allocates its intermediate tensors.
void BM_GruMiniModuleForward(benchmark::State& state) {
    Model model(static_cast<size_t>(state.range(0)));
    MUREL::INFER::GRU::MINI::GruMiniExecutableNetworkRuntime runtime(&model.weight);
    Tensor u;
    // Only the features at offset H are written below. The first H state slots are never written
    // in the loop.
    u.resize({runtime.inputSize()});
    for (auto _ : state) {
        // The features start after the state: for H = 384 they fill u[384] to u[983].
        std::memcpy(u.data().data() + model.H, model.features.data(), kFeatures * sizeof(float));
        Tensor y = runtime.run(u);
        benchmark::DoNotOptimize(y.data().data());
    }
}

// Only the five matrix-vector products (bias copied in, then y = W x + y).
void BM_GruMiniBareBlas(benchmark::State& state) {
    Model model(static_cast<size_t>(state.range(0)));
    const size_t H = model.H;
    const size_t in = H + kFeatures;
    const auto& W = model.tensors("WeightLinear");
    const auto& b = model.tensors("BaesLinear");
    const Tensor& Wg = model.tensor("WeightGRU");
    const Tensor& bg = model.tensor("BaesGRU");
    // The state part of u stays zero, and the features are copied in once, outside the timed loop.
    std::vector<float> u(in, 0.0f), z(H), n(H), h1(H), h2(H), y(kOutputs);
    std::memcpy(u.data() + H, model.features.data(), kFeatures * sizeof(float));
    // Copies the bias into out and then lets sgemv add W x with beta 1. Rows, columns and leading
    // dimension come from the row-major shape, e.g. 1175 x 1775 for WeightGRU at H = 1175.
    auto gemv = [](const Tensor& w, const Tensor& bias, const float* x, float* out) {
        const auto& shape = w.getShape();
        std::memcpy(out, bias.data().data(), shape[0] * sizeof(float));
        cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(shape[0]), static_cast<int>(shape[1]), 1.0f,
                    w.data().data(), static_cast<int>(shape[1]), x, 1, 1.0f, out, 1);
    };
    for (auto _ : state) {
        // Gate and candidate both read u, then the three hidden maps chain n to h1 to h2 to y.
        // With no activations, the loop times only the products.
        gemv(Wg, bg, u.data(), z.data());
        gemv(W[0], b[0], u.data(), n.data());
        gemv(W[1], b[1], n.data(), h1.data());
        gemv(W[2], b[2], h1.data(), h2.data());
        gemv(W[3], b[3], h2.data(), y.data());
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
}

// The same products plus the cell's element-wise maths as plain loops: what a
// hand-written cell would cost, so the difference to Evaluate is the library's own.
void BM_GruMiniBareBlasAndMath(benchmark::State& state) {
    Model model(static_cast<size_t>(state.range(0)));
    const size_t H = model.H;
    const size_t in = H + kFeatures;
    const auto& W = model.tensors("WeightLinear");
    const auto& b = model.tensors("BaesLinear");
    const Tensor& Wg = model.tensor("WeightGRU");
    const Tensor& bg = model.tensor("BaesGRU");
    // v holds the gated state followed by the features; it is the candidate map's input.
    std::vector<float> u(in, 0.0f), v(in), z(H), n(H), h1(H), h2(H), y(kOutputs);
    auto gemv = [](const Tensor& w, const Tensor& bias, const float* x, float* out) {
        const auto& shape = w.getShape();
        std::memcpy(out, bias.data().data(), shape[0] * sizeof(float));
        cblas_sgemv(CblasRowMajor, CblasNoTrans, static_cast<int>(shape[0]), static_cast<int>(shape[1]), 1.0f,
                    w.data().data(), static_cast<int>(shape[1]), x, 1, 1.0f, out, 1);
    };
    auto sigmoid = [](std::vector<float>& a) {
        for (auto& x : a) x = 1.0f / (1.0f + std::exp(-x));
    };
    auto relu = [](std::vector<float>& a) {
        for (auto& x : a) x = x > 0.0f ? x : 0.0f;
    };
    for (auto _ : state) {
        // Only the feature part is refreshed each frame. u[0..H) carries the state written in the
        // previous iteration.
        std::memcpy(u.data() + H, model.features.data(), kFeatures * sizeof(float));
        gemv(Wg, bg, u.data(), z.data());
        sigmoid(z);
        // The first H entries of v are (1 - z) times the old state.
        for (size_t i = 0; i < H; ++i) v[i] = (1.0f - z[i]) * u[i];
        std::memcpy(v.data() + H, u.data() + H, kFeatures * sizeof(float));
        gemv(W[0], b[0], v.data(), n.data());
        for (auto& x : n) x = std::tanh(x);
        // The new state is z*n + (1 - z)*h: with z = 0.25, n = 0.8 and h = 0.4 it becomes 0.2 +
        // 0.3 = 0.5.
        for (size_t i = 0; i < H; ++i) u[i] = z[i] * n[i] + v[i];
        // The hidden layers read the candidate n, not the updated state.
        gemv(W[1], b[1], n.data(), h1.data());
        relu(h1);
        gemv(W[2], b[2], h1.data(), h2.data());
        relu(h2);
        gemv(W[3], b[3], h2.data(), y.data());
        sigmoid(y);
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
}

// On a shared machine the fastest repetition is the least disturbed one.
double fastest(const std::vector<double>& times) { return *std::min_element(times.begin(), times.end()); }

}  // namespace

// Each benchmark runs at H = 1175 and 384. The "min" statistic only appears when repetitions are
// requested.
BENCHMARK(BM_GruMiniEvaluate)->Arg(1175)->Arg(384)->ComputeStatistics("min", fastest);
BENCHMARK(BM_GruMiniModuleForward)->Arg(1175)->Arg(384)->ComputeStatistics("min", fastest);
BENCHMARK(BM_GruMiniBareBlas)->Arg(1175)->Arg(384)->ComputeStatistics("min", fastest);
BENCHMARK(BM_GruMiniBareBlasAndMath)->Arg(1175)->Arg(384)->ComputeStatistics("min", fastest);
