/*
 * Adapts the FFT interface to a descriptor-style API that keeps its transform in the DftImpl.
 * initialize checks for a 1 x N configuration and creates the transform, while configure and
 * finalize do nothing. Before a successful initialize, forward throws and backward returns false.
 */
#include "murel_dsp_dftkiss.h"

#include "murel_dsp_kiss_fft.h"
#include "murel_exceptions.h"

namespace MUREL {
namespace DSP {

class Dfti::DftImpl {
public:
    void computeForward(const float* in, size_t n, std::complex<float>* out, size_t m) const {
        if (in == nullptr) {
            TAVIK_THROW_LOCATED("Input is null");
        }
        if (out == nullptr) {
            TAVIK_THROW_LOCATED("Output is null");
        }
        // A missing transform, as before initialize, is reported as a failed computation.
        if (!transform || !transform->computeForward(in, n, out, m)) {
            TAVIK_THROW_LOCATED("Failed to compute forward");
        }
    }

    std::shared_ptr<FFT> transform;
};

Dfti::Dfti() : impl(std::make_unique<DftImpl>()) {}

Dfti::~Dfti() = default;

void Dfti::initialize(const DftConfig& config) {
    if (config.dimensions.size() != 2) {
        throw COMMON::TavikInvalidParameterException(
            "DFT must have 2 dimensions: batchSize x signalSize");
    }
    if (config.dimensions[0] != 1) {
        throw COMMON::TavikInvalidParameterException("KISS FFT does not support batching yet");
    }
    if (config.dimensions[1] == 0) {
        throw COMMON::TavikInvalidParameterException("Signal size must be greater than 0");
    }
    std::shared_ptr<FFT> transform = FFT::create(config.dimensions[1]);
    if (!transform) {
        throw COMMON::TavikInvalidParameterException("Failed to create dfti descriptor");
    }
    // The transform is stored only after it was created, so a failed initialize keeps any previous
    // transform.
    impl->transform = std::move(transform);
}

void Dfti::configure(const Params&) {}

void Dfti::finalize() {}

void Dfti::computeForward(const std::vector<float>& in,
                          std::vector<std::complex<float>>& out) const {
    // out is passed at its current size, so the caller must already size it to N/2 + 1; the
    // pointer overload checks this.
    impl->computeForward(in.data(), in.size(), out.data(), out.size());
}

bool Dfti::computeBackward(const std::vector<std::complex<float>>& in,
                           std::vector<float>& out) const {
    return impl->transform && impl->transform->computeBackward(in, out);
}

}  // namespace DSP
}  // namespace MUREL
