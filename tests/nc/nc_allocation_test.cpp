// The native path runs on the audio thread: once the first frames have sized its buffers, a
// frame allocates nothing. (The deep-filter path is left out: ONNX Runtime allocates inside
// every run, about 120 times per evaluation of the test network.)

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "murel_nc_processor.h"
#include "nc_test_containers.h"
#include "support/allocation_counter.h"

namespace {

using namespace MUREL::Audio;
using NoiseCancellation::PerFrameConfigurationSupplier;
using NoiseCancellation::ResultHandlerWithStats;

// Builds a Processor for sample type T and warms it with 10 frames. It then counts heap
// allocations over the other 30 frames with allocationsOf. The supplier always returns the same
// configuration, and the handler only adds to a counter, so neither allocates during the counted
// frames.
template <typename T>
long allocationsPerStream(const std::vector<uint8_t>& image, uint32_t rate, uint32_t ms,
                          const PerFrameConfigurationSupplier::value_type& frameConfiguration) {
    using Handler = ResultHandlerWithStats<T>;
    size_t delivered = 0;
    auto supplier = std::make_shared<MUREL::InheritedLambdaForSupplier<
        PerFrameConfigurationSupplier, std::function<PerFrameConfigurationSupplier::value_type()>>>(
        [&] { return frameConfiguration; });
    auto handler = std::make_shared<MUREL::InheritedLambdaForHandler<Handler, typename Handler::value_type&,
                                                                     std::function<void(typename Handler::value_type&)>>>(
        [&](typename Handler::value_type& v) { delivered += v.frame.size(); });
    NoiseCancellation::Configuration c;
    c.outputSampleRate = static_cast<int32_t>(rate);
    c.modelImage = image.data();
    c.modelImageSize = image.size();
    NoiseCancellation::Processor<T, Handler> p(
        StreamDescriptor{static_cast<FrameDuration>(ms), static_cast<SamplingRate>(rate)}, c, supplier, handler);
    // Samples per frame, such as 44100 * 20 / 1000 = 882.
    const size_t n = static_cast<size_t>(rate) * ms / 1000;
    // All 40 frames are built before counting, so the test's own inputs add no allocations to the
    // count.
    std::vector<std::vector<T>> frames(40, std::vector<T>(n));
    for (size_t f = 0; f < frames.size(); ++f) {
        for (size_t i = 0; i < n; ++i) {
            // A sine at 0.3 of full scale, with every fifth frame 100 times quieter so the level
            // varies. Floats stay in unit range; int16 is scaled by 32767.
            const double x = 0.3 * std::sin(0.013 * static_cast<double>(f * n + i)) * (f % 5 == 0 ? 0.01 : 1.0);
            frames[f][i] = std::is_same_v<T, float> ? static_cast<T>(x) : static_cast<T>(x * 32767.0);
        }
    }
    for (size_t f = 0; f < 10; ++f) p.process(frames[f]);
    const long count = murel_test::allocationsOf([&] {
        for (size_t f = 10; f < frames.size(); ++f) p.process(frames[f]);
    });
    // Every sample of all 40 frames must have reached the handler, so a frame that was held back
    // cannot pass as allocation-free.
    EXPECT_EQ(delivered, frames.size() * n);
    return count;
}

TEST(NcAllocation, WarmedUpFramesAllocateNothing) {
    // With statistics, session publishing and level 80; plain keeps the defaults.
    PerFrameConfigurationSupplier::value_type withStats;
    withStats.skipPerFrameStats = false;
    withStats.publishSessionStats = true;
    withStats.suppressionLevel = 80.0f;
    const PerFrameConfigurationSupplier::value_type plain;
    const auto pro = murel_test::makeNcContainer("pro");
    const auto tel = murel_test::makeNcContainer("tel");
    const auto vad = murel_test::makeNcContainer("pro", {}, 30, " --vad 0.6");
    const auto dynamicInput = murel_test::makeNcContainer("tel", {}, 30, " --layer-norm-nc");

    // The cases cover both sample types and stream rates of 48000, 44100, 32000 and 16000 Hz.
    EXPECT_EQ(allocationsPerStream<int16_t>(pro, 48000, 10, withStats), 0) << "voice isolation, classifier on";
    EXPECT_EQ(allocationsPerStream<int16_t>(pro, 48000, 10, plain), 0) << "voice isolation, no statistics";
    EXPECT_EQ(allocationsPerStream<float>(pro, 44100, 20, withStats), 0) << "float stream at 44100 Hz";
    EXPECT_EQ(allocationsPerStream<int16_t>(tel, 16000, 10, withStats), 0) << "telephony";
    EXPECT_EQ(allocationsPerStream<int16_t>(vad, 32000, 10, withStats), 0) << "voice-activity gate";
    // A noise network whose input is dynamic is reshaped before every evaluation.
    EXPECT_EQ(allocationsPerStream<int16_t>(dynamicInput, 16000, 10, withStats), 0) << "dynamic-input network";
}

}  // namespace
