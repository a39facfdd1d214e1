#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

#include "murel_dsp_dftkiss.h"

namespace MUREL {
namespace DSP {

// Real FFT of one even size, made once per processor and reused for every frame.
// computeBackward(computeForward(x)) returns x up to rounding.
class Fft {
public:
    // Throws TavikInvalidParameterException when batch != 1, N == 0 or N is odd.
    Fft(size_t N, size_t batch);
    ~Fft();
    Fft(const Fft&) = delete;
    Fft& operator=(const Fft&) = delete;

    void setParams(const DftConfig& config);

    // in: N real samples; out is resized to N/2 + 1 bins. Throws TavikException
    // "Wrong input size" for any other input length.
    void computeForward(const std::vector<float>& in, std::vector<std::complex<float>>& out) const;
    // in: N/2 + 1 bins; out is resized to N samples, already divided by N.
    void computeBackward(const std::vector<std::complex<float>>& in, std::vector<float>& out) const;

    size_t size() const { return N; }

private:
    std::unique_ptr<Dfti> dfti;
    size_t N;
    size_t batch;
};

}  // namespace DSP
}  // namespace MUREL
