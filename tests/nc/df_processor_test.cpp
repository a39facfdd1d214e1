/*
 * Checks the deep-filter processor end to end on small test networks. Containers are packed from a
 * JSON frame-processor document and a network file. The processor is built for a stream rate and
 * frame duration, and frames go in one call at a time through run(). The tests compare output with
 * the input shifted by getDelaySize(). They also check that bad containers are refused at
 * construction with set messages, that the recurrent state is fed back, that a refused frame
 * leaves no trace, and that statistics follow the skip flag. The last tests drive the generic
 * noise-cancellation processor and compare getStats() with a closed-form statistic.
 */
#include "deep_filter_net/murel_nc_df_processor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "df_test_containers.h"
#include "murel_assert.h"
#include "murel_exceptions.h"
#include "murel_nc_processor.h"

namespace {

using namespace MUREL::Audio;
using NoiseCancellation::Configuration;
using NoiseCancellation::DfProcessor;
using NoiseCancellation::PerFrameConfigurationSupplier;
using NoiseCancellation::ResultHandlerWithStats;
using Cfg = PerFrameConfigurationSupplier::value_type;
using murel_test::DfContainer;

// Containers by name, packed once per test program.
const std::vector<uint8_t>& container(const std::string& name) {
    // Each container is packed once. The returned reference stays valid for the whole program,
    // because inserting into a std::map never moves existing nodes.
    static std::map<std::string, std::vector<uint8_t>> cache;
    auto found = cache.find(name);
    if (found != cache.end()) return found->second;
    DfContainer c;
    // These variants scale the working frame with the duration at 16 samples per millisecond. 30
    // ms gives a frame of 480 and a hop of 240, and its network takes 241 = 480 / 2 + 1 bins; 32
    // ms gives 512, 256 and 257.
    if (name == "30ms" || name == "32ms") {
        const int ms = name == "30ms" ? 30 : 32;
        c.network = ms == 30 ? "identity_241.onnx" : "identity_257.onnx";
        c.fp["dfPreprocessingParams"]["frameLength"] = 16 * ms;
        c.fp["dfGeneralParams"]["workingFrameDuration"] = ms;
        c.fp["dfGeneralParams"]["step"] = 8 * ms;
    } else if (name != "identity") {
        c.network = name + "_161.onnx";
    }
    return cache.emplace(name, c.pack()).first->second;
}

// outputRate 0 makes the output rate equal to the stream rate, the only pairing the refusal test
// shows to be accepted. The configuration stores only a pointer into image and its size, so image
// must still exist while the processor is built.
std::unique_ptr<DfProcessor> makeDf(const std::vector<uint8_t>& image, uint32_t rate, uint32_t ms,
                                    int32_t outputRate = 0) {
    Configuration c;
    c.outputSampleRate = outputRate != 0 ? outputRate : static_cast<int32_t>(rate);
    c.modelImage = image.data();
    c.modelImageSize = image.size();
    return std::make_unique<DfProcessor>(StreamDescriptor{static_cast<FrameDuration>(ms), static_cast<SamplingRate>(rate)},
                                         c);
}

// Gaussian noise with standard deviation amplitude, clamped to the int16 range so the same values
// can later be cast to int16_t. The seed makes each input reproducible.
std::vector<float> noise(size_t n, double amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> d(0.0, amplitude);
    std::vector<float> v(n);
    for (auto& x : v) x = static_cast<float>(std::clamp(d(rng), -32768.0, 32767.0));
    return v;
}

// Aggregate initialisation by position; the two flags between the skip flag and the level stay
// false.
Cfg cfg(float level, bool skipStats = true, bool ringtone = false) { return Cfg{ringtone, skipStats, false, false, level}; }

// Splits input into frames of frame samples and joins the outputs. A trailing partial frame is
// dropped, and every call is expected to return exactly one frame.
std::vector<float> run(DfProcessor& df, const std::vector<float>& input, size_t frame, const Cfg& c) {
    std::vector<float> out;
    for (size_t i = 0; i + frame <= input.size(); i += frame) {
        const auto y = df.process(std::vector<float>(input.begin() + static_cast<std::ptrdiff_t>(i),
                                                     input.begin() + static_cast<std::ptrdiff_t>(i + frame)),
                                  c);
        EXPECT_EQ(y.size(), frame);
        out.insert(out.end(), y.begin(), y.end());
    }
    return out;
}

// Worst absolute difference against the input delayed by delay samples, with the first delay
// outputs compared against zero. With delay 160, out[200] is compared with in[40] and out[100]
// with 0.
double maxDelayedError(const std::vector<float>& out, const std::vector<float>& in, size_t delay) {
    double worst = 0.0;
    for (size_t k = 0; k < out.size(); ++k) {
        const double want = k >= delay ? in[k - delay] : 0.0;
        worst = std::max(worst, std::fabs(out[k] - want));
    }
    return worst;
}

// A mask of ones with current-frame coefficients at full level, or any network at level
// 0, passes the spectrum: the Vorbis analysis and synthesis windows add up to one at 50 %
// overlap, so the stream comes out exactly delaySize samples late.
TEST(DfProcessor, StreamComesOutDelayedByTheDelayItsHopsNeed) {
    struct Case {
        const char* container;
        uint32_t ms;
        size_t delay;
    };
    // delay is the expected getDelaySize() in samples at 16 kHz. For the identity container with
    // 10 to 30 ms frames it equals the document's step of 160.
    const Case cases[] = {
        {"identity", 10, 160}, {"identity", 20, 160}, {"identity", 30, 160}, {"identity", 32, 288},
        {"30ms", 10, 400},     {"30ms", 15, 240},     {"30ms", 20, 400},     {"30ms", 32, 464},
        {"32ms", 10, 496},     {"32ms", 15, 496},  // 28 ms from the table would fail on the first frame
        {"32ms", 20, 448},     {"32ms", 30, 480},
    };
    // Each case gets a fresh processor and 40 frames of noise seeded with the frame duration. The
    // tolerance of 0.05 is tiny against a standard deviation of 3000.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.container) + ", " + std::to_string(c.ms) + " ms frames");
        auto df = makeDf(container(c.container), 16000, c.ms);
        EXPECT_EQ(df->getDelaySize(), c.delay);
        const size_t frame = 16 * c.ms;
        const auto input = noise(frame * 40, 3000.0, c.ms);
        EXPECT_LT(maxDelayedError(run(*df, input, frame, cfg(100.0f, false)), input, c.delay), 0.05);
    }
    // The small network is not an identity, so these two cases show that level 0 and the ringtone
    // flag each make the processor pass the delayed input.
    for (const Cfg& c : {cfg(0.0f, false), cfg(100.0f, false, true)}) {
        SCOPED_TRACE(c.ringtoneDetected ? "random network, ringtone" : "random network, level 0");
        auto df = makeDf(container("small"), 16000, 10);
        const auto input = noise(160 * 40, 3000.0, 7);
        EXPECT_LT(maxDelayedError(run(*df, input, 160, c), input, 160), 0.05);
    }
}

// At 10667 Hz a 10 ms frame is 106 samples, not a whole number of milliseconds' worth: the
// measured 25 ms (266 samples) on a 30 ms window would hand out samples before their second
// window was added. The stream runs with the 318 samples its hops need, as the native
// canceller's would.
TEST(DfProcessor, RunsWithTheDelayItsHopsNeedWhereTheMeasuredDelayFallsShort) {
    // At 10667 Hz a 30 ms working frame is 10667 * 30 / 1000 = 320 samples, two hops of 160, so
    // the document passes the two-hop check.
    DfContainer c;
    c.fp["dfGeneralParams"]["workingSampleRate"] = 10667;
    c.fp["dfGeneralParams"]["workingFrameDuration"] = 30;
    c.fp["dfGeneralParams"]["step"] = 160;
    const auto image = c.pack();
    auto df = makeDf(image, 16000, 10);
    // 318 is counted at the 16 kHz stream rate, not the working rate.
    EXPECT_EQ(df->getDelaySize(), 318u);
    const auto input = noise(160 * 60, 3000.0, 11);
    // Runs with statistics on and off so that both paths cope with the longer delay.
    for (const Cfg& frameCfg : {cfg(100.0f, false), cfg(100.0f, true)}) {
        EXPECT_NO_THROW(run(*df, input, 160, frameCfg));
    }
}

// Each case edits a default container and expects a TavikException whose text starts with the
// given message; rfind(message, 0) == 0 is a starts-with test.
TEST(DfProcessor, RefusesWhatItCannotRunAtConstruction) {
    using Edit = std::function<void(DfContainer&)>;
    struct Case {
        const char* what;
        Edit edit;
        const char* message;  // expected start of the text
        // 0 lets makeDf use the stream rate; only the first case asks for 48000.
        int32_t outputRate = 0;
    };
    // The test networks take lowBins of 32 floats (2 x ndDf 16), so setting ndDf to 8 or 162 makes
    // document and network disagree.
    const Case cases[] = {
        {"output rate differs", [](DfContainer&) {},
         "DfProcessor::readAndInitParams(): Input and output sample rates must be equal", 48000},
        {"frame is not two hops", [](DfContainer& c) { c.fp["dfGeneralParams"]["step"] = 150; },
         "DfProcessor::readAndInitParams(): workingFrameSize"},
        {"working frame without a delay",
         [](DfContainer& c) {
             // 25 ms at 16 kHz is 400 samples, two hops of 200, so only the delay check is left to
             // refuse it.
             c.fp["dfGeneralParams"]["workingFrameDuration"] = 25;
             c.fp["dfGeneralParams"]["step"] = 200;
         },
         "DfProcessor::initProcessor(): a delay of 0 samples"},
        {"working rate out of range", [](DfContainer& c) { c.fp["dfGeneralParams"]["workingSampleRate"] = 96000; },
         "DfProcessor::readAndInitParams(): workingSampleRate must be between 8000 and 48000 Hz"},
        {"dfOrder 0", [](DfContainer& c) { c.fp["dfPostprocessingParams"]["dfOrder"] = 0; },
         "DfPostprocessor::DfPostprocessor: dfOrder should be >= 1."},
        {"numFreqs past the spectrum", [](DfContainer& c) { c.fp["dfPostprocessingParams"]["numFreqs"] = 162; },
         "DfPostprocessor::DfPostprocessor: numFreqs should be <= than frameLength / 2 + 1."},
        {"nCalculateSum 0",
         [](DfContainer& c) { c.fp["dfPreprocessingParams"]["rescaledCoeffParams"]["nCalculateSum"] = 0; },
         "RescaledCoeffBuffer::RescaledCoeffBuffer: nCalculateSum should be >= 1."},
        {"negative size", [](DfContainer& c) { c.fp["dfPostprocessingParams"]["dfOrder"] = -3; },
         "Error reading frame processor config: \"dfOrder\" must not be negative"},
        {"low bins of another size", [](DfContainer& c) { c.fp["dfPreprocessingParams"]["ndDf"] = 8; },
         "DfProcessor::initInferEngine(): input 1 (lowBins) must hold 2 x ndDf = 16 floats, it holds 32"},
        {"ndDf past the spectrum", [](DfContainer& c) { c.fp["dfPreprocessingParams"]["ndDf"] = 162; },
         "DfProcessor::initInferEngine(): input 1 (lowBins) must hold 2 x ndDf = 324 floats"},
        {"network for another frame", [](DfContainer& c) { c.network = "identity_241.onnx"; },
         "DfProcessor::initInferEngine(): input 0 (logPower) must hold frameLength / 2 + 1 = 161 floats, it holds 241"},
        {"dynamic input", [](DfContainer& c) { c.network = "dynamic_161.onnx"; },
         "DfProcessor::initInferEngine(): input 0 (logPower) must have a fixed shape"},
        {"odd coefficient count", [](DfContainer& c) { c.network = "odd_coefficients_161.onnx"; },
         "DfProcessor::initInferEngine(): output 1 (coefficients) must hold pairs of real and imaginary parts"},
        {"not a native network", [](DfContainer& c) { c.engType = "NATIVE"; },
         "DfProcessor::initInferEngine(): Failed to load network: "},
    };
    // A fresh container per case keeps one case's edit out of the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DfContainer container;
        c.edit(container);
        const auto image = container.pack();
        try {
            makeDf(image, 16000, 10, c.outputRate);
            // ADD_FAILURE rather than FAIL, so the loop goes on to the remaining cases.
            ADD_FAILURE() << "accepted";
        } catch (const MUREL::COMMON::TavikException& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

// The counter network outputs its recurrent state as the mask. The expected 0, 1, 2 over three
// calls shows the state starts at zero and each call's output state feeds the next call.
TEST(DfProcessor, RecurrentStateStartsAtZeroAndIsFedBack) {
    auto df = makeDf(container("counter"), 16000, 10);
    const std::vector<float> logPower(161, 0.0f), lowBins(32, 0.0f);
    for (float expected : {0.0f, 1.0f, 2.0f}) {
        const auto& out = df->infer(logPower, lowBins);
        ASSERT_EQ(out.mask.size(), 161u);
        EXPECT_EQ(out.coefficients.size(), 48u);
        EXPECT_EQ(out.mask.front(), expected);
        EXPECT_EQ(out.mask.back(), expected);
    }
    // A logPower of 160 floats instead of 161 is refused with the invalid-parameter exception.
    EXPECT_THROW(df->infer(std::vector<float>(160), lowBins), MUREL::COMMON::TavikInvalidParameterException);

    // A network without state works too: mask 0.5 halves the stream at full level.
    auto stateless = makeDf(container("stateless"), 16000, 10);
    const auto input = noise(160 * 20, 3000.0, 3);
    // cfg(100.0f) skips statistics, so only the cleaned signal is tested here.
    const auto out = run(*stateless, input, 160, cfg(100.0f));
    // After the first hop of 160 samples, the output is half of the input from 160 samples
    // earlier.
    for (size_t k = 160; k < out.size(); ++k) EXPECT_NEAR(out[k], 0.5f * input[k - 160], 0.05f);
}

TEST(DfProcessor, WrongFrameLengthChangesNothing) {
    // refused gets one rejected frame; fresh never does, so any state the rejection touched would
    // show as a difference below.
    auto refused = makeDf(container("small"), 16000, 10);
    auto fresh = makeDf(container("small"), 16000, 10);
    try {
        refused->process(std::vector<float>(161, 100.0f), cfg(100.0f, false));
        ADD_FAILURE() << "accepted a 161-sample frame";
    } catch (const MUREL::COMMON::TavikInvalidParameterException& e) {
        EXPECT_STREQ(e.what(), "DfProcessor::process(): Invalid frame size.");
    }
    const auto input = noise(160 * 10, 3000.0, 4);
    // Vector equality compares floats exactly, so even the smallest state change from the rejected
    // call would fail.
    EXPECT_EQ(run(*refused, input, 160, cfg(80.0f, false)), run(*fresh, input, 160, cfg(80.0f, false)));
    EXPECT_EQ(refused->getStats().voice, fresh->getStats().voice);
}

// With a 30 ms working frame and 10 ms frames the hops per call go 0, 1, 1: frames that
// skip the statistics move the output store but not the energy store.
TEST(DfProcessor, StatisticsSurviveTogglingTheSkipFlag) {
    // The pattern holds single skips and runs of two and three, so the settled rule below is
    // exercised after each kind of change.
    const std::vector<bool> skipped = {false, false, false, false, false, true, true, true, false, false,
                                       false, false, true,  false, false, false, false, true, true,  false,
                                       false, false, false, false, false, true,  false, false, false, false};
    auto steady = makeDf(container("30ms"), 16000, 10);
    auto toggled = makeDf(container("30ms"), 16000, 10);
    const auto input = noise(160 * skipped.size(), 3000.0, 5);
    size_t compared = 0;
    for (size_t f = 0; f < skipped.size(); ++f) {
        SCOPED_TRACE(f);
        const std::vector<float> frame(input.begin() + static_cast<std::ptrdiff_t>(160 * f),
                                       input.begin() + static_cast<std::ptrdiff_t>(160 * (f + 1)));
        const auto steadyOut = steady->process(frame, cfg(100.0f, false));
        // Read before the call, so that a skipped frame can be shown to leave the voice statistic
        // where it was.
        const double before = toggled->getStats().voice;
        const auto toggledOut = toggled->process(frame, cfg(100.0f, skipped[f]));
        EXPECT_EQ(toggledOut, steadyOut);  // the cleaned signal never depends on the flag
        if (skipped[f]) {
            EXPECT_EQ(toggled->getStats().voice, before);
            continue;
        }
        // Three frames after a change back every hop of the frame was made after it.
        const bool settled = f >= 3 && !skipped[f - 1] && !skipped[f - 2] && !skipped[f - 3];
        if (settled) {
            EXPECT_DOUBLE_EQ(toggled->getStats().voice, steady->getStats().voice);
            EXPECT_DOUBLE_EQ(toggled->getStats().noise, steady->getStats().noise);
            ++compared;
        }
    }
    // The voice statistic above 10 shows the statistics actually moved. At least eight settled
    // frames make the comparison count.
    EXPECT_GT(steady->getStats().voice, 10.0);
    EXPECT_GE(compared, 8u);
}

// The noise-cancellation processor takes the deep-filter path for such containers.
struct Session {
    Cfg frameCfg = cfg(100.0f, false);
    ResultHandlerWithStats<int16_t>::value_type last16;
    ResultHandlerWithStats<float>::value_type lastFloat;
    std::vector<int16_t> out16;
    std::vector<float> outFloat;

    template <typename T>
    std::unique_ptr<NoiseCancellation::Processor<T, ResultHandlerWithStats<T>>> make(uint32_t rate, uint32_t ms) {
        auto supplier = std::make_shared<
            MUREL::InheritedLambdaForSupplier<PerFrameConfigurationSupplier, std::function<Cfg()>>>(
            [this] { return frameCfg; });
        using Value = typename ResultHandlerWithStats<T>::value_type;
        auto handler = std::make_shared<MUREL::InheritedLambdaForHandler<ResultHandlerWithStats<T>, Value&,
                                                                         std::function<void(Value&)>>>(
            [this](Value& v) {
                if constexpr (std::is_same_v<T, int16_t>) {
                    last16 = v;
                    out16.insert(out16.end(), v.frame.begin(), v.frame.end());
                } else {
                    lastFloat = v;
                    outFloat.insert(outFloat.end(), v.frame.begin(), v.frame.end());
                }
            });
        Configuration c;
        c.outputSampleRate = static_cast<int32_t>(rate);
        // container() returns a reference into its static cache, so the data pointer stays valid
        // for the processor's life.
        c.modelImage = container("identity").data();
        c.modelImageSize = container("identity").size();
        return std::make_unique<NoiseCancellation::Processor<T, ResultHandlerWithStats<T>>>(
            StreamDescriptor{static_cast<FrameDuration>(ms), static_cast<SamplingRate>(rate)}, c, supplier, handler);
    }
};

TEST(DfProcessor, NoiseCancellationProcessorCleansThroughTheDeepFilter) {
    Session s;
    auto p16 = s.make<int16_t>(16000, 10);
    auto pFloat = s.make<float>(16000, 10);
    const auto input = noise(160 * 30, 3000.0, 6);
    for (size_t f = 0; f < 30; ++f) {
        std::vector<int16_t> frame16(160);
        std::vector<float> frameFloat(160);
        for (size_t i = 0; i < 160; ++i) {
            frame16[i] = static_cast<int16_t>(input[160 * f + i]);
            // The float stream carries the same int16 values scaled to unit range by 1/32768, so
            // both streams can be checked against one expectation.
            frameFloat[i] = static_cast<float>(frame16[i]) / 32768.0f;
        }
        // Even frames skip statistics and must report voiceStat 0. Odd frames after the first few
        // must report a positive value.
        s.frameCfg.skipPerFrameStats = f % 2 == 0;
        p16->process(frame16);
        if (f % 2 == 0) {
            EXPECT_EQ(s.last16.voiceStat, 0);
        } else {
            EXPECT_EQ(s.last16.csdClass, 0);  // no classifier on this path
            if (f > 3) {
                EXPECT_GT(s.last16.voiceStat, 0);
            }
        }
        // A NaN goes into sample 5 of frame 12 of the float stream only.
        if (f == 12) frameFloat[5] = std::numeric_limits<float>::quiet_NaN();
        pFloat->process(frameFloat);
    }
    ASSERT_EQ(s.out16.size(), input.size());
    ASSERT_EQ(s.outFloat.size(), input.size());
    // From sample 160 on, both streams must match the input delayed by one hop. int16 is allowed 1
    // step, and float scaled back is allowed 0.05. The NaN's delayed position is skipped here and
    // checked on its own below.
    for (size_t k = 160; k < input.size(); ++k) {
        // The int16-truncated input, as both streams actually received it.
        const float want = static_cast<float>(static_cast<int16_t>(input[k - 160]));
        EXPECT_NEAR(s.out16[k], want, 1.0f) << k;
        if (k - 160 != 12 * 160 + 5) {
            EXPECT_NEAR(s.outFloat[k] * 32768.0f, want, 0.05f) << k;
        }
    }
    EXPECT_NEAR(s.outFloat[12 * 160 + 5 + 160], 0.0f, 1e-6f);  // the NaN is heard as silence

    // Through the resamplers at 48 kHz the frames keep their length and the level.
    auto p48 = s.make<int16_t>(48000, 10);
    s.out16.clear();
    const auto loud = noise(480 * 30, 3000.0, 8);
    double inEnergy = 0.0, outEnergy = 0.0;
    for (size_t f = 0; f < 30; ++f) {
        std::vector<int16_t> frame(480);
        for (size_t i = 0; i < 480; ++i) frame[i] = static_cast<int16_t>(loud[480 * f + i]);
        p48->process(frame);
        ASSERT_EQ(s.last16.frame.size(), 480u);
        // The first ten frames are left out so that the delay and the resamplers have filled.
        if (f >= 10) {
            for (size_t i = 0; i < 480; ++i) {
                inEnergy += static_cast<double>(frame[i]) * frame[i];
                outEnergy += static_cast<double>(s.last16.frame[i]) * s.last16.frame[i];
            }
        }
    }
    // White noise loses its band above 8 kHz in the 16 kHz working rate: about a third.
    EXPECT_NEAR(outEnergy / inEnergy, 1.0 / 3.0, 0.1);
}

}  // namespace

namespace {

// Statistic of a mean squared sample (unit scale): 15 log10((10^(100/15) - 1) / 0.5 x + 1),
// at most 100.
double statistic(double energy) {
    // Energy 0 gives 15 log10(1) = 0. At energy 0.5 the argument is 10^(100/15), giving exactly
    // 100, so anything at or above 0.5 is capped at 100.
    return std::min(100.0, 15.0 * std::log10((std::pow(10.0, 100.0 / 15.0) - 1.0) / 0.5 * energy + 1.0));
}

// With a network that passes the spectrum, nothing is taken away: the noise statistic is
// about 0 and the voice statistic is that of the input. One hop per 10 ms call; the hop's
// completed step holds the previous frame (the input store starts with one step of zeros).
TEST(DfProcessor, IdentityNetworkGivesTheInputsVoiceAndNoNoise) {
    auto df = makeDf(container("identity"), 16000, 10);
    // Zeros for the first call, whose completed step is the store's initial silence, so the
    // expected statistic starts at 0.
    std::vector<float> previous(160, 0.0f);
    for (int f = 0; f < 40; ++f) {
        SCOPED_TRACE(f);
        // Loud and quiet frames alternate so the statistic moves.
        auto frame = noise(160, f % 3 == 0 ? 8000.0 : 300.0, static_cast<unsigned>(f));
        df->process(frame, cfg(100.0f, false));
        double energy = 0.0;
        // Unit-scale mean square: each sample is divided by 32768, and the sum is divided by 160.
        for (float x : previous) energy += std::pow(x / 32768.0, 2);
        energy /= 160.0;
        EXPECT_NEAR(df->getStats().voice, statistic(energy), 0.05);
        EXPECT_LT(df->getStats().noise, 0.5);
        previous = frame;
    }
}

}  // namespace
