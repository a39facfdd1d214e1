#pragma once

#include <complex>
#include <cstddef>
#include <map>
#include <memory>
#include <vector>

namespace MUREL {
namespace DSP {

// Transform dimensions in the order {batch, N}.
struct DftConfig {
    std::vector<size_t> dimensions;
};

// DFT descriptor: validates the configuration and forwards to the transform.
class Dfti {
public:
    struct Params {
        enum class Names {
            Precision,
            ForwardDomain,
            PlacementMode,
            ConjugateEvenStorage,
            NumberOfTransforms,
            InputDistance,
            OutputDistance,
            ForwardScale,
            BackwardScale,
        };
        enum class Config {
            Single,
            Real,
            NotInplace,
            ComplexComplex,
        };

        std::map<Names, void*> pointers;
        std::map<Names, double> doubles;
        std::map<Names, int> integers;
        std::map<Names, Config> configs;
    };

    Dfti();
    ~Dfti();
    Dfti(const Dfti&) = delete;
    Dfti& operator=(const Dfti&) = delete;

    // Throws TavikInvalidParameterException for anything but {1, N} with N > 0
    // and a size the transform supports (even).
    void initialize(const DftConfig& config);
    void configure(const Params& params);
    void finalize();

    void computeForward(const std::vector<float>& in, std::vector<std::complex<float>>& out) const;
    bool computeBackward(const std::vector<std::complex<float>>& in, std::vector<float>& out) const;

private:
    class DftImpl;
    std::unique_ptr<DftImpl> impl;
};

}  // namespace DSP
}  // namespace MUREL
