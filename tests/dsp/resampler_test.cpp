#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <libresample.h>

#include "murel_dsp_resampler.h"
#include "murel_exceptions.h"
#include "support/expect_throws.h"

namespace {

using murel_test::expectThrowsWith;

using MUREL::COMMON::TavikException;
using MUREL::COMMON::TavikInvalidParameterException;
using MUREL::COMMON::TavikRuntimeErrorException;
using MUREL::DSP::Resampler;
using MUREL::DSP::ResamplerInterface;

constexpr double kPi = 3.14159265358979323846;

size_t frameLength(size_t durationMs, size_t rate) { return durationMs * rate / 1000; }

// Consecutive frames of one continuous sine.
class SineSource {
public:
    SineSource(double frequency, double rate, float amplitude)
        : step(2.0 * kPi * frequency / rate), amplitude(amplitude) {}

    void next(std::vector<float>& frame) {
        for (float& v : frame) {
            v = amplitude * static_cast<float>(std::sin(step * static_cast<double>(index++)));
        }
    }

private:
    double step;
    float amplitude;
    size_t index = 0;
};

struct RatePair {
    size_t streamRate;
    size_t workingRate;
    size_t durationMs;
    int calls;
};

std::string pairName(const ::testing::TestParamInfo<RatePair>& info) {
    return std::to_string(info.param.streamRate) + "_" + std::to_string(info.param.workingRate) +
           "_" + std::to_string(info.param.durationMs) + "ms";
}

std::vector<RatePair> allStreamConfigurations() {
    std::vector<RatePair> pairs;
    for (size_t rate : {8000u, 16000u, 24000u, 32000u, 44100u, 48000u}) {
        for (size_t working : {32000u, 16000u}) {
            for (size_t duration : {10u, 15u, 20u, 30u, 32u}) {
                // 10,000 calls where a ratio first appears (10 ms) and where the frame
                // lengths are not in the rate ratio (44.1 kHz at 15 and 32 ms); the
                // other durations repeat a ratio already run that long.
                const bool irregular = frameLength(duration, rate) * working != frameLength(duration, working) * rate;
                const int calls = (duration == 10 || irregular) ? 10000 : 1000;
                pairs.push_back({rate, working, duration, calls});
            }
        }
    }
    return pairs;
}

class ResamplerFrameCountTest : public ::testing::TestWithParam<RatePair> {};

// The processors build their resamplers from the two frame lengths; every call must
// return exactly the other frame length, and the samples held between calls must
// stay bounded (no drift) while the output stays one continuous signal.
TEST_P(ResamplerFrameCountTest, ExactCountsWithoutDriftBothWays) {
    const RatePair p = GetParam();
    const size_t streamLength = frameLength(p.durationMs, p.streamRate);
    const size_t workingLength = frameLength(p.durationMs, p.workingRate);
    const int calls = p.calls;

    for (const bool toWorking : {true, false}) {
        const size_t inLength = toWorking ? streamLength : workingLength;
        const size_t outLength = toWorking ? workingLength : streamLength;
        const double inRate = static_cast<double>(toWorking ? p.streamRate : p.workingRate);
        const double outRate = static_cast<double>(toWorking ? p.workingRate : p.streamRate);
        SCOPED_TRACE(std::to_string(inLength) + " -> " + std::to_string(outLength));

        Resampler resampler(inLength, outLength, Resampler::Mono, Resampler::Q2);
        // 300 Hz: below every band edge, and slow enough that one lost or repeated
        // sample shows as a jump in the second difference.
        const float amplitude = 10000.0f;
        SineSource source(300.0, inRate, amplitude);
        const double w = 2.0 * kPi * 300.0 / outRate;
        const float smoothLimit = static_cast<float>(amplitude * w * w * 1.2 + 2.0);

        std::vector<float> in(inLength);
        std::vector<float> out;
        float previous[2] = {0.0f, 0.0f};
        size_t seen = 0;
        for (int call = 0; call < calls; ++call) {
            source.next(in);
            resampler.resample(in, out);
            ASSERT_EQ(out.size(), outLength) << "call " << call;
            // Skip the start-up zeros and the filter's settling in the first frames.
            if (call < 3) {
                continue;
            }
            for (float v : out) {
                if (seen >= 2) {
                    const float secondDifference = v - 2.0f * previous[1] + previous[0];
                    ASSERT_LE(std::fabs(secondDifference), smoothLimit) << "call " << call;
                }
                previous[0] = previous[1];
                previous[1] = v;
                ++seen;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(StreamRates, ResamplerFrameCountTest,
                         ::testing::ValuesIn(allStreamConfigurations()), pairName);

// The converter's own count of delivered samples, against the fixed frame count:
// their difference is what is carried between calls, and it must not grow.
TEST(ResamplerTest, CarriedSamplesStayBounded) {
    for (const auto& lengths : std::vector<std::pair<size_t, size_t>>{
             {480, 320}, {320, 480}, {441, 320}, {320, 441}, {661, 480}, {480, 661}, {80, 320}}) {
        SCOPED_TRACE(std::to_string(lengths.first) + " -> " + std::to_string(lengths.second));
        auto converter =
            ResamplerInterface::getInstance(lengths.first, lengths.second, 1, ResamplerInterface::Q2);
        SineSource source(440.0, 1000.0 * lengths.first / 10.0, 1000.0f);
        std::vector<float> in(lengths.first);
        std::vector<float> out;
        long long carried = 0;
        for (int call = 0; call < 10000; ++call) {
            source.next(in);
            const int produced = converter->resample(in, out);
            ASSERT_GT(produced, 0);
            ASSERT_EQ(out.size(), lengths.second);
            if (call == 0) {
                carried = 1;  // the first call holds back its newest sample
            } else {
                carried += produced - static_cast<long long>(lengths.second);
            }
            ASSERT_GE(carried, 0) << "call " << call;
            ASSERT_LE(carried, 3) << "call " << call;
        }
    }
}

// Frames whose length is not in the rate ratio deliver a fraction more than the
// frame count on every call; the held-back samples must stay within the buffer.
TEST(ResamplerTest, FractionalCountsKeepFrameLengthAndBoundedCarry) {
    auto converter = ResamplerInterface::getInstance(3, 2, 1, ResamplerInterface::Q2);
    SineSource source(50.0, 3000.0, 100.0f);
    std::vector<float> in(100);
    std::vector<float> out;
    // 2/3 of a sample more per call: the carry passes the buffer's margin after
    // about 1,500 calls unless the converter bounds it.
    for (int call = 0; call < 3000; ++call) {
        source.next(in);
        ASSERT_GT(converter->resample(in, out), 0);
        ASSERT_EQ(out.size(), 66u) << "call " << call;
    }
}

TEST(ResamplerTest, PointerFormConvertsWithoutPaddingOrCarry) {
    auto converter = ResamplerInterface::getInstance(480, 160, 1, ResamplerInterface::Q2);
    const std::vector<float> in(480, 1.0f);
    std::vector<float> out(4096, -1.0f);
    const int first = converter->resample(in.data(), in.size(), out.data(), 160);
    ASSERT_GT(first, 0);
    ASSERT_LE(first, 160);
    EXPECT_EQ(out[static_cast<size_t>(first)], -1.0f);  // nothing written past the count
    // With no room the converter is not run at all.
    EXPECT_EQ(converter->resample(in.data(), in.size(), out.data(), 0), 0);
}

TEST(ResamplerTest, FirstFrameIsRightAlignedAfterStartUpZeros) {
    auto converter = ResamplerInterface::getInstance(48000, 16000, 1, ResamplerInterface::Q2);
    const std::vector<float> in(480, 1000.0f);
    std::vector<float> out;
    const int produced = converter->resample(in, out);
    ASSERT_GT(produced, 0);
    ASSERT_LE(produced, 161);
    ASSERT_EQ(out.size(), 160u);
    const size_t zeros = static_cast<size_t>(160 - produced + 1);
    for (size_t i = 0; i < zeros; ++i) {
        EXPECT_EQ(out[i], 0.0f) << i;
    }
    EXPECT_NE(out[zeros], 0.0f);
    // A constant settles to itself once the filter has seen enough of it.
    EXPECT_NEAR(out.back(), 1000.0f, 20.0f);

    // After reset the converter behaves as new.
    std::vector<float> again;
    converter->reset();
    EXPECT_EQ(converter->resample(in, again), produced);
    EXPECT_EQ(again, out);
}

// Down to the working rate and back: the sine comes back, delayed by the two
// converters, with a small error.
TEST(ResamplerTest, SineSurvivesRoundTrip) {
    struct Case {
        size_t rate;
        size_t working;
        double frequency;
    };
    for (const Case& c : {Case{48000, 16000, 1000.0}, Case{44100, 32000, 3000.0},
                          Case{8000, 16000, 1000.0}, Case{24000, 32000, 440.0}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " via " + std::to_string(c.working));
        const size_t streamLength = frameLength(10, c.rate);
        const size_t workingLength = frameLength(10, c.working);
        Resampler down(streamLength, workingLength, Resampler::Mono, Resampler::Q2);
        Resampler up(workingLength, streamLength, Resampler::Mono, Resampler::Q2);
        SineSource source(c.frequency, static_cast<double>(c.rate), 1.0f);

        std::vector<float> output;
        std::vector<float> frame(streamLength);
        for (int call = 0; call < 100; ++call) {
            source.next(frame);
            const std::vector<float> back = up.resample(down.resample(frame));
            ASSERT_EQ(back.size(), streamLength);
            output.insert(output.end(), back.begin(), back.end());
        }

        // Fit a sine of the same frequency to the settled output (the delay of the
        // two converters need not be a whole sample) and measure what is left.
        const size_t skip = 20 * streamLength;
        const size_t length = 60 * streamLength;
        const double step = 2.0 * kPi * c.frequency / static_cast<double>(c.rate);
        double ss = 0.0, cc = 0.0, sc = 0.0, ys = 0.0, yc = 0.0;
        for (size_t i = skip; i < skip + length; ++i) {
            const double s = std::sin(step * static_cast<double>(i));
            const double k = std::cos(step * static_cast<double>(i));
            ss += s * s;
            cc += k * k;
            sc += s * k;
            ys += output[i] * s;
            yc += output[i] * k;
        }
        const double det = ss * cc - sc * sc;
        const double a = (ys * cc - yc * sc) / det;
        const double b = (yc * ss - ys * sc) / det;
        double residual = 0.0;
        for (size_t i = skip; i < skip + length; ++i) {
            const double fitted = a * std::sin(step * static_cast<double>(i)) +
                                  b * std::cos(step * static_cast<double>(i));
            residual += (output[i] - fitted) * (output[i] - fitted);
        }
        const double rmsError = std::sqrt(residual / static_cast<double>(length));
        EXPECT_NEAR(std::hypot(a, b), 1.0, 0.02);
        EXPECT_LT(rmsError, 0.005);
    }
}

TEST(ResamplerTest, EqualRatesPassThroughWithoutChecks) {
    Resampler resampler(16000, 16000, static_cast<Resampler::Channels>(7),
                        static_cast<Resampler::Quality>(9));
    EXPECT_FALSE(resampler.enabled());
    const std::vector<float> in{1.5f, -2.0f, 3.25f};
    EXPECT_EQ(resampler.resample(in), in);
    EXPECT_TRUE(resampler.resample(std::vector<float>()).empty());
}

TEST(ResamplerTest, ConstructionErrors) {
    struct Case {
        int channels;
        int quality;
        const char* message;
    };
    for (const Case& c : {Case{2, 2, "Invalid resampler channel selected"},
                          Case{-1, 2, "Invalid resampler channel selected"},
                          Case{0, 5, "Invalid resampler quality selected"}}) {
        expectThrowsWith<TavikInvalidParameterException>(
            [&] {
                Resampler resampler(16000, 32000, static_cast<Resampler::Channels>(c.channels),
                                    static_cast<Resampler::Quality>(c.quality));
            },
            c.message);
    }

    expectThrowsWith<TavikException>(
        [] { ResamplerInterface::getInstance(16000, 32000, 1, static_cast<ResamplerInterface::Quality>(5)); },
        ::testing::HasSubstr("\nFunction: getQualityAsInt\nMessage: Invalid resampler quality"));

    EXPECT_THROW(Resampler(0, 16000, Resampler::Mono, Resampler::Q2),
                 TavikInvalidParameterException);
}

TEST(ResamplerTest, QualityMapsToHighQualityFlag) {
    auto converter = ResamplerInterface::getInstance(16000, 32000, 1, ResamplerInterface::Q2);
    EXPECT_TRUE(converter->enabledResample());
    const int expected[] = {0, 0, 1, 1, 1};
    for (int q = 0; q <= 4; ++q) {
        EXPECT_EQ(converter->getQuality(static_cast<ResamplerInterface::Quality>(q)), expected[q]);
    }
}

TEST(ResamplerTest, EmptyFrameFailsAndLeavesStateAlone) {
    Resampler resampler(480, 160, Resampler::Mono, Resampler::Q2);
    expectThrowsWith<TavikRuntimeErrorException>([&] { resampler.resample(std::vector<float>()); },
                                                 "Resampler::resample failed");
    // Still in its first-call state: the next frame starts with the start-up zeros.
    Resampler fresh(480, 160, Resampler::Mono, Resampler::Q2);
    const std::vector<float> frame(480, 500.0f);
    EXPECT_EQ(resampler.resample(frame), fresh.resample(frame));
}

// libresample driven directly, as a freshly opened converter: the reference for converters
// that the library makes by copying a per-process prototype.
size_t convertDirectly(void* handle, double factor, const std::vector<float>& in, std::vector<float>& out) {
    int consumed = 0;
    int produced = 0;
    const int n = static_cast<int>(in.size());
    const int capacity = static_cast<int>(out.size());
    while (produced < capacity) {
        int used = 0;
        const int result = resample_process(handle, factor, const_cast<float*>(in.data()) + consumed, n - consumed, 0,
                                            &used, out.data() + produced, capacity - produced);
        if (result < 0) break;
        consumed += used;
        produced += result;
        if (result == 0 && (consumed >= n || used <= 0)) break;
    }
    return static_cast<size_t>(produced);
}

TEST(ResamplerTest, ConvertersStartAsFreshlyOpenedOnesWhateverOthersDid) {
    // Each converter after the first of its kind is copied from a prototype rather than
    // designed again: it must convert bit for bit as a converter opened just now, even
    // while an earlier one of the same kind has converted (and after a reset).
    struct Case {
        size_t in, out;
        ResamplerInterface::Quality quality;
        int highQuality;
    } cases[] = {{480, 320, ResamplerInterface::Q2, 1}, {160, 480, ResamplerInterface::Q4, 1},
                 {441, 320, ResamplerInterface::Q0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
        const double factor = static_cast<double>(c.out) / static_cast<double>(c.in);
        SineSource source(440.0, static_cast<double>(c.in) * 100, 8000.0f);
        std::vector<float> frame(c.in), got(c.out + 64), want(c.out + 64);

        auto busy = ResamplerInterface::getInstance(c.in, c.out, 1, c.quality);
        for (int i = 0; i < 3; ++i) {
            source.next(frame);
            busy->resample(frame.data(), frame.size(), got.data(), got.size());
        }
        auto copied = ResamplerInterface::getInstance(c.in, c.out, 1, c.quality);
        ASSERT_TRUE(busy->reset());
        void* fresh = resample_open(c.highQuality, factor, factor);
        ASSERT_NE(fresh, nullptr);
        for (int i = 0; i < 6; ++i) {
            source.next(frame);
            const size_t expected = convertDirectly(fresh, factor, frame, want);
            for (ResamplerInterface* converter : {copied.get(), busy.get()}) {
                std::fill(got.begin(), got.end(), 0.0f);
                ASSERT_EQ(converter->resample(frame.data(), frame.size(), got.data(), got.size()),
                          static_cast<int>(expected));
                EXPECT_EQ(got, want) << "frame " << i;
            }
            std::fill(want.begin(), want.end(), 0.0f);
        }
        resample_close(fresh);
    }
}

TEST(ResamplerTest, InPlaceConversionIntoTheInputVector) {
    Resampler reference(480, 320, Resampler::Mono, Resampler::Q2);
    Resampler inPlace(480, 320, Resampler::Mono, Resampler::Q2);
    SineSource source(700.0, 48000.0, 3000.0f);
    std::vector<float> frame(480);
    for (int call = 0; call < 5; ++call) {
        source.next(frame);
        std::vector<float> buffer = frame;
        inPlace.resample(buffer, buffer);
        EXPECT_EQ(buffer, reference.resample(frame));
        frame.resize(480);
    }
}

}  // namespace
