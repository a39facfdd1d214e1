// Cleaning one 10 ms frame at 48000 Hz through the noise-cancellation processor, with
// production-sized (H = 1175) and smaller (H = 384) noise networks, next to the network
// evaluation alone, so the share spent in the network is visible. Real-time factor =
// time per frame / 10 ms.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "murel_inference_engine.h"
#include "murel_nc_config_loader.h"
#include "murel_nc_processor.h"

namespace {

using namespace MUREL::Audio;

const std::vector<uint8_t>& container(int hidden) {
    static std::map<int, std::vector<uint8_t>> cache;
    auto found = cache.find(hidden);
    if (found != cache.end()) return found->second;
    const std::string out = std::filesystem::temp_directory_path() / ("murel_bench_nc_" + std::to_string(hidden) + ".oxu");
    const std::string command = std::string(MUREL_PYTHON " '") + MUREL_SOURCE_DIR +
                                "/tools/models/nc_container.py' --preset pro --random-nc " + std::to_string(hidden) +
                                " --random-csd 32 --out '" + out + "'";
    if (std::system(command.c_str()) != 0) std::abort();
    std::ifstream in(out, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(out);
    return cache.emplace(hidden, std::move(bytes)).first->second;
}

// Cleans 10 ms int16 frames of noise at rate with statistics on, one frame per iteration.
void cleanFrames(benchmark::State& state, const std::vector<uint8_t>& image, uint32_t rate) {
    NoiseCancellation::Configuration c;
    c.outputSampleRate = static_cast<int32_t>(rate);
    c.modelImage = image.data();
    c.modelImageSize = image.size();
    auto supplier = std::make_shared<MUREL::InheritedLambdaForSupplier<
        NoiseCancellation::PerFrameConfigurationSupplier,
        std::function<NoiseCancellation::PerFrameConfigurationSupplier::value_type()>>>([] {
        return NoiseCancellation::frameWithStatistics();
    });
    NoiseCancellation::Processor<int16_t, NoiseCancellation::ResultHandlerWithStats<int16_t>> p(
        StreamDescriptor{FrameDuration::Ms10, static_cast<SamplingRate>(rate)}, c, supplier, nullptr);
    std::mt19937 rng(1);
    std::normal_distribution<float> dist(0.0f, 3000.0f);
    std::vector<std::vector<int16_t>> frames(30, std::vector<int16_t>(rate / 100));
    for (auto& f : frames)
        for (auto& x : f) x = static_cast<int16_t>(dist(rng));
    size_t i = 0;
    for (auto _ : state) {
        p.process(frames[i++ % frames.size()]);
    }
    state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.01,
                                               benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ProcessFrame48k(benchmark::State& state) {
    cleanFrames(state, container(static_cast<int>(state.range(0))), 48000);
}
BENCHMARK(BM_ProcessFrame48k)->Arg(1175)->Arg(384)->Unit(benchmark::kMicrosecond);

// The built-in containers at the rates their modes run: voice isolation at 48000 Hz and
// telephony at 16000 Hz.
void BM_BuiltInContainer(benchmark::State& state) {
    const bool telephony = state.range(0) == 1;
    const std::string path = std::string(MUREL_SOURCE_DIR) + (telephony ? "/models/MUREL_OVRA_TEL_V2.oxu"
                                                                         : "/models/MUREL_OVRA_PRO_V1.oxu");
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    cleanFrames(state, image, telephony ? 16000 : 48000);
}
BENCHMARK(BM_BuiltInContainer)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The network alone, at the rate it runs inside a 10 ms frame at 32 kHz working rate
// (two hops per three frames): per evaluation.
void BM_NetworkEvaluation(benchmark::State& state) {
    const auto& image = container(static_cast<int>(state.range(0)));
    NoiseCancellation::NcConfigLoader loader(image.data(), image.size());
    loader.read();
    auto network = MUREL::INFER::InferenceEngine::getInstance().loadNetwork(loader.getNcInferConfig());
    auto& input = network->getInputs()[0];
    std::vector<float> features(600, 0.1f);
    for (auto _ : state) {
        std::memcpy(input.data, features.data(), features.size() * sizeof(float));
        network->evaluate();
    }
}
BENCHMARK(BM_NetworkEvaluation)->Arg(1175)->Arg(384)->Unit(benchmark::kMicrosecond);

}  // namespace
