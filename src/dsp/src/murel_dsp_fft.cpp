/*
 * Runs batches of N-point real transforms through a Dfti. The constructor initializes it with a
 * batch x N configuration and passes a parameter set to configure. Each compute call checks sizes
 * against batch and N, resizes the output and delegates. Dfti::initialize accepts only batch 1.
 */
#include "murel_dsp_fft.h"

#include "murel_exceptions.h"

namespace MUREL {
namespace DSP {

Fft::Fft(size_t N, size_t batch) : dfti(std::make_unique<Dfti>()), N(N), batch(batch) {
    const DftConfig config{{batch, N}};
    dfti->initialize(config);
    setParams(config);
}

Fft::~Fft() {
    if (dfti) {
        dfti->finalize();
    }
}

void Fft::setParams(const DftConfig& config) {
    using Names = Dfti::Params::Names;
    using Config = Dfti::Params::Config;
    // at() throws std::out_of_range if there are fewer than two dimensions.
    const size_t transforms = config.dimensions.at(0);
    const size_t points = config.dimensions.at(1);

    Dfti::Params params;
    params.configs[Names::Precision] = Config::Single;
    params.configs[Names::ForwardDomain] = Config::Real;
    params.configs[Names::PlacementMode] = Config::NotInplace;
    params.configs[Names::ConjugateEvenStorage] = Config::ComplexComplex;
    params.integers[Names::NumberOfTransforms] = static_cast<int>(transforms);
    params.integers[Names::InputDistance] = static_cast<int>(points);
    params.integers[Names::OutputDistance] = static_cast<int>(points / 2 + 1);
    params.doubles[Names::ForwardScale] = 1.0;
    // For batch 1 and N = 512 this is 1/512, the same scaling the vector backward transform
    // applies.
    params.doubles[Names::BackwardScale] = 1.0 / (static_cast<double>(transforms) * points);
    dfti->configure(params);
}

void Fft::computeForward(const std::vector<float>& in,
                         std::vector<std::complex<float>>& out) const {
    // For N = 512 and batch 1, the input holds 512 samples and the output 257 bins.
    if (in.size() != N * batch) {
        TAVIK_THROW_LOCATED("Wrong input size");
    }
    out.resize(batch * (N / 2 + 1));
    dfti->computeForward(in, out);
}

void Fft::computeBackward(const std::vector<std::complex<float>>& in,
                          std::vector<float>& out) const {
    if (in.size() != batch * (N / 2 + 1)) {
        TAVIK_THROW_LOCATED("Wrong input size");
    }
    out.resize(N * batch);
    dfti->computeBackward(in, out);
}

}  // namespace DSP
}  // namespace MUREL
