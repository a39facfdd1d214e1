// Cost of the ONNX Runtime back end per frame on the small recurrent test model
// (one GRU step, 8 features, 16 states), where the session's fixed overhead
// (name look-up, output allocation) dominates; and the cost of a new stream's
// network on an already loaded session.
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "murel_inference_engine.h"

namespace {

using MUREL::INFER::EngineType;
using MUREL::INFER::ExecutableNetworkConfiguration;
using MUREL::INFER::InferenceEngine;

std::shared_ptr<ExecutableNetworkConfiguration> recurrentConfiguration(int32_t threadCount) {
    std::ifstream file(std::string(MUREL_SOURCE_DIR) + "/tests/inference/data/onnx/recurrent.onnx", std::ios::binary);
    auto configuration = std::make_shared<ExecutableNetworkConfiguration>();
    configuration->engType = EngineType::ONNX;
    configuration->fileUid = "bench-recurrent-" + std::to_string(threadCount);
    configuration->threadCount = threadCount;
    configuration->model = std::make_shared<std::vector<uint8_t>>(std::istreambuf_iterator<char>(file),
                                                                  std::istreambuf_iterator<char>());
    return configuration;
}

void BM_OnnxRecurrentFrame(benchmark::State& state) {
    const auto network = InferenceEngine::getInstance().loadNetwork(recurrentConfiguration(1));
    auto& inputs = network->getInputs();
    auto& outputs = network->getOutputs();
    std::memset(inputs[1].data, 0, 16 * sizeof(float));
    auto* features = static_cast<float*>(inputs[0].data);
    float phase = 0.0f;
    for (auto _ : state) {
        for (int i = 0; i < 8; ++i) {
            features[i] = phase + static_cast<float>(i) * 0.1f;
        }
        phase += 0.01f;
        network->evaluate();
        // Outputs are new buffers every frame: the state is copied back as a host would.
        std::memcpy(inputs[1].data, outputs[1].data, 16 * sizeof(float));
        benchmark::DoNotOptimize(outputs[0].data);
    }
}
BENCHMARK(BM_OnnxRecurrentFrame);

void BM_OnnxNetworkOnCachedSession(benchmark::State& state) {
    const auto configuration = recurrentConfiguration(1);
    const auto keeper = InferenceEngine::getInstance().loadNetwork(configuration);
    for (auto _ : state) {
        benchmark::DoNotOptimize(InferenceEngine::getInstance().loadNetwork(configuration));
    }
}
BENCHMARK(BM_OnnxNetworkOnCachedSession);

}  // namespace
