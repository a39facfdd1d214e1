// Cost of the engine's frame path around a processor: pushFrame over a
// stream with one enabled and three disabled processors, against calling the
// enabled processor directly. Compare the two as a ratio from one run.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "murel_sdk.h"

namespace {

// An empty configuration type; it selects the createFrameProcessor overload below.
struct BenchConfig {};

// Sums each frame's samples into a long, so the work per frame is small and fixed: 480 samples of
// 7 give 3360.
class SumProcessor : public MUREL::FrameProcessorWithStreamDescriptor<std::int16_t, MUREL::Audio::StreamDescriptor> {
public:
    explicit SumProcessor(const MUREL::Audio::StreamDescriptor& d) : FrameProcessorWithStreamDescriptor(d) {}
    void process(const std::vector<std::int16_t>& frame) override {
        long sum = 0;
        for (std::int16_t s : frame) {
            sum += s;
        }
        // Keeps the summing loop from being removed because its result is unused.
        benchmark::DoNotOptimize(sum);
    }
};

}  // namespace

namespace MUREL {
// Ignores the configuration, supplier and handler and builds a SumProcessor for the given
// descriptor.
template <typename T, typename SD>
std::shared_ptr<FrameProcessorWithStreamDescriptor<T, SD>> createFrameProcessor(
    const SdkConfig&, const SD& d, const BenchConfig&,
    std::shared_ptr<Audio::NoiseCancellation::PerFrameConfigurationSupplier>,
    std::shared_ptr<Audio::NoiseCancellation::ResultHandlerWithStats<T>>) {
    return std::make_shared<SumProcessor>(d);
}
}  // namespace MUREL

namespace {

// 10 ms at 48000 Hz is 480 samples, the length of the frames below.
const MUREL::Audio::StreamDescriptor kDescriptor{MUREL::Audio::FrameDuration::Ms10, MUREL::Audio::SamplingRate::Hz48000};

void BM_PushFrame(benchmark::State& state) {
    MUREL::SDK sdk;
    auto stream = sdk.createStream<std::int16_t>(kDescriptor);
    // Both pointers stay empty; SumProcessor never uses them.
    std::shared_ptr<MUREL::Audio::NoiseCancellation::PerFrameConfigurationSupplier> supplier;
    std::shared_ptr<MUREL::Audio::NoiseCancellation::ResultHandlerWithStats<std::int16_t>> handler;
    // Three processors are created and never enabled, so pushFrame runs over a stream holding four
    // processors.
    for (int i = 0; i < 3; ++i) {
        sdk.createProcessor(stream, BenchConfig{}, supplier, handler);
    }
    sdk.enableProcessor(stream, sdk.createProcessor(stream, BenchConfig{}, supplier, handler));
    const std::vector<std::int16_t> frame(480, 7);
    for (auto _ : state) {
        stream.pushFrame(frame);
    }
}
BENCHMARK(BM_PushFrame);

void BM_DirectProcess(benchmark::State& state) {
    // The baseline calls process through the FrameProcessor base pointer, so the virtual call is
    // counted on both sides.
    std::unique_ptr<MUREL::FrameProcessor<std::int16_t>> processor = std::make_unique<SumProcessor>(kDescriptor);
    const std::vector<std::int16_t> frame(480, 7);
    for (auto _ : state) {
        processor->process(frame);
    }
}
BENCHMARK(BM_DirectProcess);

}  // namespace
