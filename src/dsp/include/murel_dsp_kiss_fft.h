#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

namespace MUREL {
namespace DSP {

// Real-input transform of even size N. Spectra hold N/2 + 1 bins. The forward
// transform is unscaled; the vector backward form returns the signal itself
// (scaled by 1/N), the pointer backward form returns N times the signal.
// A transform keeps a work buffer inside its plans: one object must not run two
// transforms at once.
class FFT {
public:
    virtual ~FFT() = default;

    virtual bool computeForward(const std::vector<float>& in,
                                std::vector<std::complex<float>>& out) const = 0;
    virtual bool computeForward(const float* in, size_t n, std::complex<float>* out,
                                size_t m) const = 0;
    virtual bool computeBackward(const std::vector<std::complex<float>>& in,
                                 std::vector<float>& out) const = 0;
    virtual bool computeBackward(const std::complex<float>* in, size_t n, float* out,
                                 size_t m) const = 0;

    // Empty when no plan can be made for N (odd or out of range).
    static std::shared_ptr<FFT> create(size_t N);
};

}  // namespace DSP
}  // namespace MUREL
