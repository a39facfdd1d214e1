/*
 * Times a forward transform and its inverse on a fixed sine frame, passing the same spectrum and
 * result vectors each iteration.
 */
#include <cmath>
#include <complex>
#include <vector>

#include <benchmark/benchmark.h>

#include "murel_dsp_fft.h"

namespace {

void BM_FftForwardInverse(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    MUREL::DSP::Fft fft(n, 1);
    std::vector<float> signal(n);
    for (size_t i = 0; i < n; ++i) {
        signal[i] = std::sin(0.01f * static_cast<float>(i));
    }
    std::vector<std::complex<float>> spectrum;
    std::vector<float> back;
    for (auto _ : state) {
        fft.computeForward(signal, spectrum);
        fft.computeBackward(spectrum, back);
        // Keeps the compiler from dropping the transforms whose results are never read.
        benchmark::DoNotOptimize(back.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FftForwardInverse)->Arg(960)->Arg(480);

}  // namespace
