/*
 * Shared helpers for the GRU tests. They read fixture files from the source tree, turn bytes into
 * a Weight, and parse expected-output text into frames. They also build a NATIVE, CPU
 * configuration, produce deterministic pseudo-random values, and write small weight files for the
 * mini and layer-normalised networks. Every record in the builders uses a fixed seed, and each
 * entry of a list takes the next seed, so the same shapes always yield the same bytes.
 */
#include "gru_test_helpers.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace MUREL {
namespace INFER {
namespace testing {

std::vector<uint8_t> readDataFile(const std::string& name) {
    // MUREL_SOURCE_DIR is supplied to the build, so fixtures are found from any working directory.
    const std::string path = std::string(MUREL_SOURCE_DIR) + "/tests/inference/data/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    // Reads every byte in binary mode; istreambuf_iterator does not skip whitespace.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::shared_ptr<Weight> loadWeight(const std::vector<uint8_t>& bytes) {
    // An unreadable blob comes back as null; it is turned into an exception so the test fails with
    // a message.
    std::unique_ptr<Weight> weight = createWeightFromModelBlob(bytes);
    if (!weight) {
        throw std::runtime_error("weight file did not read");
    }
    return std::shared_ptr<Weight>(std::move(weight));
}

// Each line of the .expected file is a tag followed by floats. "features" starts a new frame,
// while "output" and "state" fill in the most recent frame. Other tags are ignored, and reading
// values stops at the first field that is not a number.
std::vector<ReferenceFrame> readReference(const std::string& stem) {
    const std::vector<uint8_t> bytes = readDataFile(stem + ".expected");
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::vector<ReferenceFrame> frames;
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string tag;
        fields >> tag;
        std::vector<float> values;
        for (float v; fields >> v;) {
            values.push_back(v);
        }
        if (tag == "features") {
            frames.push_back({values, {}, {}});
        } else if (tag == "output") {
            frames.back().output = values;
        } else if (tag == "state") {
            frames.back().state = values;
        }
    }
    return frames;
}

std::shared_ptr<ExecutableNetworkConfiguration> makeConfiguration(const std::string& fileUid,
                                                                  const std::vector<uint8_t>& bytes) {
    auto configuration = std::make_shared<ExecutableNetworkConfiguration>();
    configuration->engType = EngineType::NATIVE;
    configuration->fileUid = fileUid;
    // The bytes are copied into a new shared vector, so the caller's vector need not outlive the
    // configuration.
    configuration->model = std::make_shared<std::vector<uint8_t>>(bytes);
    configuration->device = InferDevice::CPU;
    return configuration;
}

std::vector<float> pattern(size_t count, uint32_t seed) {
    std::vector<float> values(count);
    // Mixes the seed into the starting state; seed 0 starts at 12345. All arithmetic is on
    // uint32_t and wraps modulo 2^32.
    uint32_t state = seed * 2654435761u + 12345u;
    for (auto& v : values) {
        state = state * 1664525u + 1013904223u;
        // Each value is one linear congruential step. Shifting by 8 keeps the top 24 bits, which a
        // float holds exactly. Dividing by 2^24 gives [0, 1), and subtracting 0.5 gives [-0.5,
        // 0.5): top bits 0 give -0.5, and 2^24 - 1 gives just under 0.5.
        v = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
    }
    return values;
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

// Writes the list's length first, then each tensor with values from the next seed.
void tensorList(WeightFileBuilder& b, const std::string& name, const std::vector<std::vector<uint64_t>>& shapes,
                uint32_t seed) {
    b.key(name, 8).i32(static_cast<int32_t>(shapes.size()));
    for (const auto& shape : shapes) {
        b.tensorValue(shape, pattern(product(shape), seed++));
    }
}

void matrixList(WeightFileBuilder& b, const std::string& name,
                const std::vector<std::pair<size_t, size_t>>& shapes, uint32_t seed) {
    b.key(name, 6).i32(static_cast<int32_t>(shapes.size()));
    for (const auto& s : shapes) {
        b.matrixValue(static_cast<int32_t>(s.first), static_cast<int32_t>(s.second),
                      pattern(s.first * s.second, seed++));
    }
}

// offset shifts every value; the gain lists pass 1.0, which puts their values in [0.5, 1.5)
// instead of around zero.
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

MiniShapes miniShapes(size_t H, size_t F, size_t H1, size_t O) {
    MiniShapes s;
    // Mini tensors are stored outputs x inputs, and the first map reads H + F inputs. For H = 2
    // and F = 1 that is {2, 3}, the default GRU weight shape.
    s.weights = {{H, H + F}, {H1, H}, {H, H1}, {O, H}};
    s.biases = {{H}, {H1}, {H}, {O}};
    s.gruWeight = {H, H + F};
    s.gruBias = {H};
    return s;
}

std::vector<uint8_t> buildMini(const MiniShapes& shapes) {
    WeightFileBuilder b;
    b.textRecord("Version", "ZNR_0.0.1");
    tensorList(b, "WeightLinear", shapes.weights, 10);
    tensorList(b, "BaesLinear", shapes.biases, 20);
    // Clearing withGruWeight leaves out the WeightGRU record so tests can see a missing key;
    // BaesGRU is always written.
    if (shapes.withGruWeight) {
        b.key("WeightGRU", 7).tensorValue(shapes.gruWeight, pattern(product(shapes.gruWeight), 30));
    }
    b.key("BaesGRU", 7).tensorValue(shapes.gruBias, pattern(product(shapes.gruBias), 31));
    return b.data();
}

std::vector<uint8_t> buildLayerNorm(const LayerNormShapes& s) {
    const size_t in = s.H + s.F;
    std::vector<std::pair<size_t, size_t>> linear;
    std::vector<size_t> linearBias;
    for (size_t i = 0; i < s.linearCount; ++i) {
        // mismatchSecondBlock gives the second linear map, and its bias, H + 1 columns, which the
        // block after it cannot take.
        const size_t cols = (s.mismatchSecondBlock && i == 1) ? s.H + 1 : s.H;
        // Layer-norm matrices are stored inputs x outputs. The first map reads H + F rows; the
        // later maps read H. With the defaults (H 3, F 2, O 1, K 3) the linear maps are 5x3 and
        // 3x3.
        linear.push_back({i == 0 ? in : s.H, cols});
        linearBias.push_back(cols);
    }
    std::vector<std::pair<size_t, size_t>> nonLinear;
    std::vector<size_t> nonLinearBias;
    for (size_t i = 0; i < s.K; ++i) {
        // The last non-linear map produces the O outputs; with the defaults the non-linear maps
        // are 5x3, 3x3 and 3x1.
        const size_t cols = i + 1 == s.K ? s.O : s.H;
        nonLinear.push_back({i == 0 ? in : s.H, cols});
        nonLinearBias.push_back(cols);
    }
    // Each layer-norm list holds normCount vectors of normLength values.
    const std::vector<size_t> norms(s.normCount, s.normLength);

    WeightFileBuilder b;
    b.textRecord("Version", s.version);
    matrixList(b, "WeightLinear", linear, 100);
    vectorList(b, "BaesLinear", linearBias, 110);
    b.key("WeightGRU", 4).matrixValue(static_cast<int32_t>(in), static_cast<int32_t>(s.H), pattern(in * s.H, 120));
    b.vectorRecord("BaesGRU", pattern(s.H, 121));
    matrixList(b, "WeightNonLinear", nonLinear, 130);
    vectorList(b, "BaesNonLinear", nonLinearBias, 140);
    b.key("WeightGRU_reset", 4).matrixValue(static_cast<int32_t>(in), static_cast<int32_t>(s.H),
                                            pattern(in * s.H, 150));
    b.vectorRecord("BiasGRU_reset", pattern(s.H, 151));
    vectorList(b, "BiasLinearNorm", norms, 160);
    vectorList(b, "BiasNonLinearNorm", norms, 170);
    vectorList(b, "GainLinearNorm", norms, 180, 1.0f);
    vectorList(b, "GainNonLinearNorm", norms, 190, 1.0f);
    return b.data();
}

}  // namespace testing
}  // namespace INFER
}  // namespace MUREL
