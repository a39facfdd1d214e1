/*
 * Times resampling one frame down to a working rate and back, with one Resampler per direction
 * sized for fixed frame lengths.
 */
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include "murel_dsp_resampler.h"

namespace {

using MUREL::DSP::Resampler;

// One 10 ms frame to the working rate and back, as a processor does per frame.
void BM_ResamplerRoundTrip10ms(benchmark::State& state) {
    // Rate / 100 is the 10 ms frame length: 48000 gives 480 samples, 32000 gives 320, 44100 gives
    // 441.
    const size_t streamLength = static_cast<size_t>(state.range(0)) / 100;
    const size_t workingLength = static_cast<size_t>(state.range(1)) / 100;
    Resampler down(streamLength, workingLength, Resampler::Mono, Resampler::Q2);
    Resampler up(workingLength, streamLength, Resampler::Mono, Resampler::Q2);
    std::vector<float> frame(streamLength);
    for (size_t i = 0; i < streamLength; ++i) {
        frame[i] = 1000.0f * std::sin(0.05f * static_cast<float>(i));
    }
    std::vector<float> working;
    std::vector<float> back;
    for (auto _ : state) {
        // The down output is the up input, so both steps run on the same frame.
        down.resample(frame, working);
        up.resample(working, back);
        benchmark::DoNotOptimize(back.data());
    }
}
// Each pair is stream rate, then working rate.
BENCHMARK(BM_ResamplerRoundTrip10ms)->Args({48000, 32000})->Args({48000, 16000})->Args({44100, 32000});

}  // namespace
