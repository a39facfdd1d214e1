// The per-frame path must not allocate once its buffers are sized: this program
// replaces the global allocation functions to count allocations in a window.
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "murel_dsp_fft.h"
#include "murel_dsp_resampler.h"

namespace {
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

namespace {
// Out of line, so that the compiler does not pair inlined new-expressions with free().
__attribute__((noinline)) void release(void* p) noexcept { std::free(p); }
}  // namespace

void* operator new(std::size_t size) {
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

class AllocationWindow {
public:
    AllocationWindow() {
        allocations = 0;
        counting = true;
    }
    ~AllocationWindow() { counting = false; }
    long count() const { return allocations.load(); }
};

TEST(FramePathAllocationTest, WarmedUpTransformsAndResamplersDoNotAllocate) {
    MUREL::DSP::Fft fft(960, 1);
    MUREL::DSP::Resampler down(480, 320, MUREL::DSP::Resampler::Mono, MUREL::DSP::Resampler::Q2);
    MUREL::DSP::Resampler up(320, 480, MUREL::DSP::Resampler::Mono, MUREL::DSP::Resampler::Q2);
    std::vector<float> signal(960);
    for (size_t i = 0; i < signal.size(); ++i) {
        signal[i] = 1000.0f * std::sin(0.07f * static_cast<float>(i));
    }
    const std::vector<float> frame(signal.begin(), signal.begin() + 480);
    std::vector<std::complex<float>> spectrum;
    std::vector<float> back;
    std::vector<float> working;
    std::vector<float> restored;

    auto runFrame = [&] {
        fft.computeForward(signal, spectrum);
        fft.computeBackward(spectrum, back);
        down.resample(frame, working);
        up.resample(working, restored);
    };
    for (int i = 0; i < 3; ++i) {
        runFrame();
    }

    AllocationWindow window;
    for (int i = 0; i < 50; ++i) {
        runFrame();
    }
    EXPECT_EQ(window.count(), 0);
}

}  // namespace
