/*
 * Tests the processor that runs a ringtone detector ahead of a noise canceller by comparing it
 * with a plain canceller that is fed the per-frame configuration it should derive. The helpers
 * build both processors on 48 kHz, 10 ms streams, or 480 samples per frame, from the same noise
 * model bytes. An Output collects every frame and its statistics. Signals are fed in whole frames.
 * The cases cover the strict threshold comparison, how the detector's flag merges with the session
 * supplier's values, the order of errors for bad frames and model images, creation through the
 * SDK, and a ring passing while the noise around it is cleaned.
 */
#include "murel_rt_exclusive_nc_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "murel_exceptions.h"
#include "murel_nc_processor.h"
#include "murel_ringtone_processor.h"
#include "murel_sdk.h"
#include "nc_test_containers.h"
#include "ringtone/ringtone_test_support.h"

namespace {

using namespace MUREL::Audio;
using NcProcessor = NoiseCancellation::Processor<int16_t, NoiseCancellation::ResultHandlerWithStats<int16_t>>;
using RtProcessor = RTExclusiveNC::Processor<int16_t, NoiseCancellation::ResultHandlerWithStats<int16_t>>;
using Result = NoiseCancellation::ResultHandlerWithStats<int16_t>::value_type;
using NcFrameConfiguration = NoiseCancellation::PerFrameConfiguration;

// The container is built once on the first call and kept for the whole run. Every processor in a
// comparison therefore reads identical noise model bytes, and the returned reference stays valid.
const std::vector<uint8_t>& noiseModel() {
    static const std::vector<uint8_t> bytes = murel_test::makeNcContainer("pro");
    return bytes;
}

StreamDescriptor stream48k() { return StreamDescriptor{FrameDuration::Ms10, SamplingRate::Hz48000}; }

// Collects every frame a processor hands over, with its statistics.
struct Output {
    // Whole results are kept so that expectSameResults can compare each statistic field by field.
    std::vector<Result> frames;
    // The output audio of all frames is joined in order, so energies can be measured over time
    // spans in samples.
    std::vector<int16_t> samples;
    std::shared_ptr<NoiseCancellation::ResultHandlerWithStats<int16_t>> handler() {
        // The lambda captures this, so the Output must outlive any processor holding the handler.
        // Each test declares its Output before the processor, which destroys the processor first.
        auto keep = [this](Result& r) {
            frames.push_back(r);
            samples.insert(samples.end(), r.frame.begin(), r.frame.end());
        };
        return std::shared_ptr<NoiseCancellation::ResultHandlerWithStats<int16_t>>(
            new MUREL::InheritedLambdaForHandler<NoiseCancellation::ResultHandlerWithStats<int16_t>, Result&,
                                                 decltype(keep)>(keep));
    }
};

std::shared_ptr<RTExclusiveNC::PerFrameConfigurationSupplier> sessionSupplier(
    RTExclusiveNC::PerFrameConfiguration value) {
    // The value is captured by copy, so every frame receives the same configuration.
    auto supply = [value] { return value; };
    return std::shared_ptr<RTExclusiveNC::PerFrameConfigurationSupplier>(
        new MUREL::InheritedLambdaForSupplier<RTExclusiveNC::PerFrameConfigurationSupplier, decltype(supply)>(
            supply));
}

// Only pointers and sizes are stored, so both vectors must outlive the configuration and any
// processor built from it. ringtoneThreshold is not set here; makeRt sets it, while the bad-model
// test leaves it alone.
RTExclusiveNC::Configuration configuration(const std::vector<uint8_t>& ringtone, const std::vector<uint8_t>& noise) {
    RTExclusiveNC::Configuration c;
    c.outputSampleRate = 48000;
    c.ringtoneModelImage = ringtone.data();
    c.ringtoneModelImageSize = ringtone.size();
    c.ncModelImage = noise.data();
    c.ncModelImageSize = noise.size();
    return c;
}

std::unique_ptr<RtProcessor> makeRt(const std::vector<uint8_t>& ringtone, Output& out,
                                    std::shared_ptr<RTExclusiveNC::PerFrameConfigurationSupplier> supplier,
                                    float threshold = 0.97f) {
    RTExclusiveNC::Configuration c = configuration(ringtone, noiseModel());
    c.ringtoneThreshold = threshold;
    return std::make_unique<RtProcessor>(MUREL::SdkConfig{}, stream48k(), c, std::move(supplier), out.handler());
}

// A plain canceller that receives `cfg` for every frame: what the ringtone-aware one must
// reproduce when its detector decides as given.
std::unique_ptr<NcProcessor> makePlain(Output& out, NcFrameConfiguration cfg) {
    // The same cfg is returned for every frame, just as the ringtone-aware processor would pass it
    // when its detector decides the same way each frame.
    auto supply = [cfg] { return cfg; };
    std::shared_ptr<NoiseCancellation::PerFrameConfigurationSupplier> supplier(
        new MUREL::InheritedLambdaForSupplier<NoiseCancellation::PerFrameConfigurationSupplier, decltype(supply)>(
            supply));
    // It reads the same shared noise model as makeRt, so any difference in output can only come
    // from the per-frame configuration.
    NoiseCancellation::Configuration c{48000, L"", noiseModel().data(), noiseModel().size()};
    return std::make_unique<NcProcessor>(stream48k(), c, supplier, out.handler());
}

template <typename P>
void run(P& processor, const std::vector<int16_t>& x, size_t frame = 480) {
    // Only whole frames are fed and a shorter tail is dropped. For example, 1000 samples at 480
    // give calls at 0 and 480, and the last 40 samples are never processed.
    for (size_t i = 0; i + frame <= x.size(); i += frame) {
        processor.process(std::vector<int16_t>(x.begin() + static_cast<std::ptrdiff_t>(i),
                                               x.begin() + static_cast<std::ptrdiff_t>(i + frame)));
    }
}

void expectSameResults(const Output& a, const Output& b) {
    // ASSERT_EQ returns from this helper on a count mismatch, so the loop never indexes past the
    // shorter vector.
    ASSERT_EQ(a.frames.size(), b.frames.size());
    for (size_t f = 0; f < a.frames.size(); ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        EXPECT_EQ(a.frames[f].frame, b.frames[f].frame);
        EXPECT_EQ(a.frames[f].voiceStat, b.frames[f].voiceStat);
        EXPECT_EQ(a.frames[f].noiseStat, b.frames[f].noiseStat);
        EXPECT_EQ(a.frames[f].csdClass, b.frames[f].csdClass);
        EXPECT_EQ(a.frames[f].talkTimeMs, b.frames[f].talkTimeMs);
        EXPECT_EQ(a.frames[f].csdPositiveTimeMs, b.frames[f].csdPositiveTimeMs);
        // The comparison stops at the first frame with any failure, so one divergence does not
        // flood the log. HasFailure also counts failures raised earlier in the calling test.
        if (::testing::Test::HasFailure()) return;
    }
}

// Probability the constant-output detector variant gives, as the library computes it.
float constantProbability(const std::vector<uint8_t>& image) {
    // If the handler is never called, p stays -1 and the caller's ASSERT_GT fails.
    float p = -1.0f;
    auto keep = [&p](float v) { p = v; };
    std::shared_ptr<RingtoneDetection::ResultHandler> h(
        new MUREL::InheritedLambdaForHandler<RingtoneDetection::ResultHandler, float, decltype(keep)>(keep));
    RingtoneDetection::Processor<int16_t> detector(stream48k(), {L"", image.data(), image.size()}, h);
    // A single silent frame of 480 samples is enough to get one callback, whose value is kept.
    detector.process(std::vector<int16_t>(480, 0));
    return p;
}

TEST(RtExclusiveNc, RingtoneFlagNeedsAProbabilityStrictlyAboveTheThreshold) {
    const auto& high = murel_test::ringtoneVariant("--constant 0.9701");
    const float p = constantProbability(high);
    // This guards that the variant's probability really lies above 0.97 as a float; otherwise the
    // first case and the nextafter case would not test the boundary.
    ASSERT_GT(p, 0.97f);
    struct Case {
        const char* constant;
        float threshold;  // 0 means: the probability itself
        bool flag;
    };
    // Threshold 0 is replaced by p itself, so p > p is false. std::nextafter(p, 0.0f) is the
    // largest float below p, so the flag goes up. The NaN case is false because every comparison
    // with NaN is false.
    const Case cases[] = {
        {"0.9701", 0.97f, true},
        {"0.5", 0.97f, false},
        {"nan", 0.97f, false},
        {"0.9701", 0.0f, false},                            // equal to the threshold
        {"0.9701", std::nextafter(p, 0.0f), true},          // just below it
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.constant) + " > " + std::to_string(c.threshold));
        Output out;
        // No supplier is given, so only the detector's decision can set ringtoneDetected.
        auto rt = makeRt(murel_test::ringtoneVariant(std::string("--constant ") + c.constant), out, nullptr,
                         c.threshold == 0.0f ? p : c.threshold);
        rt->process(std::vector<int16_t>(480, 1000));
        // currentNcConfiguration reflects the one frame just processed.
        EXPECT_EQ(rt->currentNcConfiguration().ringtoneDetected, c.flag);
    }
}

// The noise child gets {ringtone flag, the supplier's three flags, its level}, or
// {flag, false, false, false, 100} without a supplier: its output and statistics are those
// of a plain canceller fed that configuration.
TEST(RtExclusiveNc, NoiseChildCleansWithTheDetectorsFlagAndTheSessionsSettings) {
    const auto x = murel_test::toInt16(murel_test::ringOverNoise(48000, 0.6, 0.0, 0.0, 0, 4000, 3));
    struct Case {
        const char* constant;
        bool withSupplier;
        NcFrameConfiguration expected;
    };
    // With the supplier, the expected values are the detector's flag followed by the supplier's
    // last four values. Without it, the defaults apply whatever the detector's constant is.
    const Case cases[] = {
        {"0.9701", true, {true, false, false, true, 40.0f}},
        {"0.5", true, {false, false, false, true, 40.0f}},
        {"0.5", false, NoiseCancellation::frameWithStatistics()},
        {"0.9701", false, {true, false, false, false, 100.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.constant) + (c.withSupplier ? " with supplier" : " without supplier"));
        Output rtOut, plainOut;
        // The supplier's first field is false, so a true flag in the expectation can only come
        // from the detector.
        auto supplier = c.withSupplier ? sessionSupplier({false, false, true, 40.0f}) : nullptr;
        auto rt = makeRt(murel_test::ringtoneVariant(std::string("--constant ") + c.constant), rtOut, supplier);
        auto plain = makePlain(plainOut, c.expected);
        run(*rt, x);
        run(*plain, x);
        // These checks read the configuration of the last frame run over x.
        const NcFrameConfiguration& seen = rt->currentNcConfiguration();
        EXPECT_EQ(seen.ringtoneDetected, c.expected.ringtoneDetected);
        EXPECT_EQ(seen.skipPerFrameStats, c.expected.skipPerFrameStats);
        EXPECT_EQ(seen.publishSessionStats, c.expected.publishSessionStats);
        EXPECT_EQ(seen.suppressionLevel, c.expected.suppressionLevel);
        // Identical frames and statistics show that the noise child behaves exactly like a plain
        // canceller given that configuration.
        expectSameResults(rtOut, plainOut);
    }
}

TEST(RtExclusiveNc, WrongFrameLengthIsRefusedByTheDetectorBeforeTheCancellerRuns) {
    Output out;
    auto rt = makeRt(murel_test::ringtoneModel(), out, sessionSupplier({false, false, false, 100.0f}));
    try {
        // A 479-sample frame is one short of the 480 that 48 kHz and 10 ms require.
        rt->process(std::vector<int16_t>(479, 0));
        FAIL() << "a 479-sample frame was accepted";
    } catch (const MUREL::COMMON::TavikInvalidParameterException& e) {
        EXPECT_STREQ(e.what(), "Ringtone: Processor<StreamDataType>::process: Invalid input frame size.");
    }
    // The detector throws before the canceller runs, so no frame reaches the handler.
    EXPECT_TRUE(out.frames.empty());
    // The refused call leaves the processor usable: a correct frame then yields exactly one
    // output.
    rt->process(std::vector<int16_t>(480, 0));
    EXPECT_EQ(out.frames.size(), 1u);
}

TEST(RtExclusiveNc, ABadRingtoneModelIsReportedBeforeTheNoiseModelIsRead) {
    const std::vector<uint8_t> garbage(200, 0x33);
    RTExclusiveNC::Configuration c = configuration(murel_test::ringtoneModel(), garbage);
    // The pointer stays set with size 0, which the ringtone loader refuses before the garbage
    // noise image is parsed.
    c.ringtoneModelImageSize = 0;
    try {
        RtProcessor rt(MUREL::SdkConfig{}, stream48k(), c, nullptr, nullptr);
        FAIL() << "built with an empty ringtone image";
    } catch (const MUREL::COMMON::TavikInvalidConfigurationException& e) {
        EXPECT_STREQ(e.what(), "Ringtone: Processor<StreamDataType>::initProcessor: Invalid config blob size.");
    }
    // A good ringtone model and a bad noise model: the noise child's error comes out.
    c = configuration(murel_test::ringtoneModel(), garbage);
    EXPECT_THROW(RtProcessor(MUREL::SdkConfig{}, stream48k(), c, nullptr, nullptr), std::exception);
}

TEST(RtExclusiveNc, TheEngineBuildsItFromItsConfigurationRecord) {
    MUREL::SDK sdk;
    auto stream = sdk.createStream<int16_t>(stream48k());
    Output out;
    const RTExclusiveNC::Configuration c = configuration(murel_test::ringtoneModel(), noiseModel());
    // The returned id is needed to enable and later destroy this processor on the stream.
    const long long id = sdk.createProcessor(stream, c, sessionSupplier({true, false, false, 100.0f}), out.handler());
    sdk.enableProcessor(stream, id);
    // Nothing is expected from frames before enableProcessor, so both frames are pushed only after
    // it.
    stream.pushFrame(std::vector<int16_t>(480, 200));
    stream.pushFrame(std::vector<int16_t>(480, 200));
    // Each pushed 480-sample frame yields one handler call.
    EXPECT_EQ(out.frames.size(), 2u);
    sdk.destroyProcessor(stream, id);  // finalize reaches both children
}

// With the trained detector: a ring passes at its level, the noise around it is cleaned as
// without the ringtone model.
TEST(RtExclusiveNc, ARingPassesUnsuppressedWhileTheNoiseAroundItIsCleaned) {
    const auto x = murel_test::toInt16(murel_test::ringOverNoise(48000, 4.0, 1.5, 3.5, 3000, 600, 7));
    Output rtOut, plainOut;
    auto rt = makeRt(murel_test::ringtoneModel(), rtOut, sessionSupplier({false, false, false, 100.0f}));
    // A default per-frame configuration is the plain reference, which has no ringtone flag to
    // protect the ring.
    auto plain = makePlain(plainOut, NoiseCancellation::PerFrameConfiguration{});
    run(*rt, x);
    run(*plain, x);
    // Every sample must come out, so the sample indices of input and output line up for the energy
    // windows.
    ASSERT_EQ(rtOut.samples.size(), x.size());
    // 48000 samples is one second at 48 kHz.
    const size_t second = 48000;
    // Before the ring: exactly what the plain canceller gives.
    EXPECT_TRUE(std::equal(rtOut.samples.begin(), rtOut.samples.begin() + second,
                           plainOut.samples.begin()));
    const double noiseIn = murel_test::energy(x, 0, second);
    const double noiseOut = murel_test::energy(rtOut.samples, 0, second);
    // The energy ratio is in decibels: noise output at least 3 dB below the input, that is under
    // about half the energy.
    EXPECT_LT(10 * std::log10(noiseOut / noiseIn), -3.0) << "the noise is not suppressed";
    // Over the ring (1.5 s to 3.5 s, the canceller's output delayed by its few ms).
    const double ringIn = murel_test::energy(x, second * 3 / 2, second * 7 / 2);
    const double ringOut = murel_test::energy(rtOut.samples, second * 3 / 2, second * 7 / 2);
    // Passing unsuppressed means the ring's energy changes by no more than 1 dB either way.
    EXPECT_NEAR(10 * std::log10(ringOut / ringIn), 0.0, 1.0);
    const double plainRingOut = murel_test::energy(plainOut.samples, second * 3 / 2, second * 7 / 2);
    // This contrast shows the pass-through comes from the detector: without it the ring loses more
    // than 1 dB.
    EXPECT_LT(10 * std::log10(plainRingOut / ringIn), -1.0) << "the plain canceller passes the ring anyway";
}

}  // namespace
