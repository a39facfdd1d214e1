/*
 * Wraps KissFFT's real-input transforms behind the FFT interface. FFT::create plans a forward and
 * an inverse transform for size N and hands both plans to an FFT_KISS, which owns them and frees
 * them on destruction. A forward call turns N real samples into N/2 + 1 complex bins, and a
 * backward call turns those bins back into N samples. The vector overloads size the output, then
 * call the pointer overloads, and only the vector backward call scales by 1/N. Size mismatches are
 * reported through handleAssert.
 */
#include <climits>

#include <kiss_fftr.h>

#include "murel_assert.h"
#include "murel_blas.h"
#include "murel_dsp_kiss_fft.h"

namespace MUREL {
namespace DSP {

namespace {

// This equality is what allows the caller's std::complex<float> buffers to be reinterpreted as
// kiss_fft_cpx arrays in the transform calls.
static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>),
              "KissFFT must be the single-precision build");

class FFT_KISS : public FFT {
public:
    FFT_KISS(size_t N, kiss_fftr_cfg forward, kiss_fftr_cfg inverse)
        : N(N), forwardPlan(forward), inversePlan(inverse), blas(BLAS::MurelBlas::create()) {}

    ~FFT_KISS() override {
        kiss_fftr_free(forwardPlan);
        kiss_fftr_free(inversePlan);
    }

    FFT_KISS(const FFT_KISS&) = delete;
    FFT_KISS& operator=(const FFT_KISS&) = delete;

    bool computeForward(const std::vector<float>& in,
                        std::vector<std::complex<float>>& out) const override {
        if (in.size() != N) {
            COMMON::handleAssert("Input size must be equal to size", MUREL_SOURCE_FILE, __LINE__, __func__);
        }
        out.resize(N / 2 + 1);
        return computeForward(in.data(), in.size(), out.data(), out.size());
    }

    bool computeForward(const float* in, size_t n, std::complex<float>* out,
                        size_t m) const override {
        // The output must hold N/2 + 1 bins, so 2m = N + 2. For N = 512, m = 257 passes. Only even
        // N pass: for N = 5, m = 3 gives 6, not 7.
        if (n != N || 2 * m != n + 2) {
            COMMON::handleAssert("Input size must be equal to size", MUREL_SOURCE_FILE, __LINE__, __func__);
        }
        kiss_fftr(forwardPlan, in, reinterpret_cast<kiss_fft_cpx*>(out));
        return true;
    }

    bool computeBackward(const std::vector<std::complex<float>>& in,
                         std::vector<float>& out) const override {
        // The empty check comes first because 2 * 0 - 2 would wrap around in size_t.
        if (in.empty() || 2 * in.size() - 2 != N) {
            COMMON::handleAssert("Input size must be equal to size", MUREL_SOURCE_FILE, __LINE__, __func__);
        }
        out.resize(N);
        if (!computeBackward(in.data(), in.size(), out.data(), out.size())) {
            return false;
        }
        // KissFFT's inverse is unscaled; scaling in place keeps the frame path
        // free of allocations.
        blas->vectorMultScalar(out, 1.0f / static_cast<float>(N), out);
        return true;
    }

    bool computeBackward(const std::complex<float>* in, size_t n, float* out,
                         size_t m) const override {
        if (m != N || 2 * n != m + 2) {
            COMMON::handleAssert("Input size must be equal to size", MUREL_SOURCE_FILE, __LINE__, __func__);
        }
        kiss_fftri(inversePlan, reinterpret_cast<const kiss_fft_cpx*>(in), out);
        return true;
    }

private:
    size_t N;
    kiss_fftr_cfg forwardPlan;
    kiss_fftr_cfg inversePlan;
    std::shared_ptr<BLAS::MurelBlas> blas;
};

}  // namespace

// Returns null when N does not fit in an int or when either plan cannot be allocated.
std::shared_ptr<FFT> FFT::create(size_t N) {
    // KissFFT takes the size as int; larger sizes cannot be planned.
    if (N > static_cast<size_t>(INT_MAX)) {
        return nullptr;
    }
    const int size = static_cast<int>(N);
    kiss_fftr_cfg forward = kiss_fftr_alloc(size, 0, nullptr, nullptr);
    // The inverse plan is only requested after the forward plan succeeds, and both plans are
    // released on any failure.
    kiss_fftr_cfg inverse = forward ? kiss_fftr_alloc(size, 1, nullptr, nullptr) : nullptr;
    if (!forward || !inverse) {
        kiss_fftr_free(forward);
        kiss_fftr_free(inverse);
        return nullptr;
    }
    // If construction throws, the plans are not yet owned by an FFT_KISS, so they are freed here
    // before the exception is rethrown.
    try {
        return std::make_shared<FFT_KISS>(N, forward, inverse);
    } catch (...) {
        kiss_fftr_free(forward);
        kiss_fftr_free(inverse);
        throw;
    }
}

}  // namespace DSP
}  // namespace MUREL
