#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

#include "murel_blas.h"
#include "murel_cyclic_block_data.h"
#include "murel_dsp_fft.h"

// The parts of a 50 % overlap STFT hop loop that the cancellers share: hops of `step`
// samples, windows of two hops, each window analysed, cleaned in the frequency domain and
// resynthesised, then overlap-added into the output.
namespace MUREL {
namespace FpCommon {

// Hops one FIFO has room for. A call brings at most 40 ms and a hop lasts at least 10 ms, so
// a call never pushes more than four hops' worth.
constexpr size_t kFifoHops = 10;

// One FIFO of the hop loop, sized once for kFifoHops hops (a push never allocates) and primed
// with zeros: the input FIFO with step zeros, so that the first window's older half is
// silence, and the output FIFO with the stream delay.
class HopFifo {
public:
    HopFifo(size_t step, size_t primingZeros);

    void push(const std::vector<float>& samples) { fifo.push(samples); }
    // Unread samples.
    size_t size() const { return fifo.size(); }
    // The oldest unread sample; size() samples follow. Valid until the next push.
    const float* data() const { return fifo.data(); }

    // Input side: a whole window (2 x step samples) is unread; it starts at data().
    bool holdsWindow() const { return fifo.size() >= 2 * step; }
    // Input side: done with the oldest hop.
    void advance() { fifo.consume(step); }

    // Output side, the overlap-add: step zeros open the next hop, then the 2 x step samples of
    // `windowed` are added onto the last 2 x step unread samples; the first half completes
    // the older window, the second starts the next one.
    void overlapAdd(const std::vector<float>& windowed);
    // The window added last (2 x step samples); its first half is complete.
    const float* lastWindow() const { return fifo.data() + (fifo.size() - 2 * step); }
    // Frame extraction: the `count` oldest samples into out, then consumed.
    void take(std::vector<float>& out, size_t count);
    // Drops the `count` oldest samples.
    void drop(size_t count) { fifo.consume(count); }
    // Drops everything and holds `zeros` zeros.
    void restart(size_t zeros);

private:
    size_t step;
    Containers::CyclicBlockData fifo;
};

// The resynthesis of one hop: inverse FFT (scaled by 1 / N), then the synthesis window.
// A canceller that shapes the time signal before it is windowed calls the two halves.
class HopSynthesis {
public:
    HopSynthesis(std::vector<float> window, std::shared_ptr<BLAS::MurelBlas> blas);

    void synthesize(const DSP::Fft& fft, const std::vector<std::complex<float>>& spectrum, std::vector<float>& out) const {
        inverse(fft, spectrum, out);
        applyWindow(out);
    }
    void inverse(const DSP::Fft& fft, const std::vector<std::complex<float>>& spectrum, std::vector<float>& out) const {
        fft.computeBackward(spectrum, out);
    }
    void applyWindow(std::vector<float>& samples) const { blas->vectorMultVector(samples, window_, samples); }

    const std::vector<float>& window() const { return window_; }

private:
    std::vector<float> window_;
    std::shared_ptr<BLAS::MurelBlas> blas;
};

}  // namespace FpCommon
}  // namespace MUREL
