#pragma once

#include <cstddef>
#include <vector>

namespace MUREL {
namespace DSP {

// Analysis windows. Size errors (N < 2, N != outSize, null output) are assertions
// and end in TavikAssertException.
class WindowFunctions {
public:
    // w[i] = 0.5 - 0.5 cos(2 pi i / (N - 1)): symmetric, zero at both ends.
    static void generateHanningWindowVector(size_t N, float* out, size_t outSize);
    // w[i] = sin(pi/2 sin^2(pi i / N)); for even N, w[i]^2 + w[i + N/2]^2 = 1, which
    // makes analysis-plus-synthesis windowing with 50 % overlap sum to one.
    static void generateVorbisWindowVector(size_t N, float* out, size_t outSize);
    static void generateVorbisWindowVector(std::vector<float>& w);
};

}  // namespace DSP
}  // namespace MUREL
