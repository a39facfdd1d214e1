/*
 * Fills caller buffers with Hann or Vorbis windows after shared argument checks. Each sample is
 * computed in double and then stored as float.
 */
#include "murel_dsp_window_functions.h"

#include <cmath>

#include "murel_assert.h"

namespace MUREL {
namespace DSP {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Reports through handleAssert under the caller's function name.
void checkWindowArguments(size_t N, const float* out, size_t outSize, const char* function) {
    if (N < 2) {
        COMMON::handleAssert("Window size must be greater than 1", MUREL_SOURCE_FILE, __LINE__, function);
    }
    if (N != outSize) {
        COMMON::handleAssert("Window size must be equal to output size", MUREL_SOURCE_FILE, __LINE__,
                             function);
    }
    if (out == nullptr) {
        COMMON::handleAssert("Output pointer must not be null", MUREL_SOURCE_FILE, __LINE__, function);
    }
}

}  // namespace

void WindowFunctions::generateHanningWindowVector(size_t N, float* out, size_t outSize) {
    checkWindowArguments(N, out, outSize, __func__);
    // Dividing by N - 1 makes the last sample cos(2 pi) = 1, which gives 0. Rejecting N < 2 avoids
    // a division by zero here.
    const double step = 2.0 * kPi / static_cast<double>(N - 1);
    for (size_t i = 0; i < N; ++i) {
        out[i] = static_cast<float>(0.5 - 0.5 * std::cos(static_cast<double>(i) * step));
    }
}

void WindowFunctions::generateVorbisWindowVector(size_t N, float* out, size_t outSize) {
    checkWindowArguments(N, out, outSize, __func__);
    // For N = 4, i = 2 gives s = 1 and a sample of sin(pi/2) = 1, while i = 0 gives 0.
    const double step = kPi / static_cast<double>(N);
    for (size_t i = 0; i < N; ++i) {
        const double s = std::sin(static_cast<double>(i) * step);
        out[i] = static_cast<float>(std::sin(kPi / 2.0 * s * s));
    }
}

// The size is passed as both N and outSize, so only sizes below 2 can assert.
void WindowFunctions::generateVorbisWindowVector(std::vector<float>& w) {
    generateVorbisWindowVector(w.size(), w.data(), w.size());
}

}  // namespace DSP
}  // namespace MUREL
