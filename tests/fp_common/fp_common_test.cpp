/*
 * Exercises the shared frame-processing helpers: adapters that convert int16 or float frames to
 * and from the internal float range around a resampler, frame-length and delay arithmetic, the
 * energy statistic, gain and smoothing helpers on per-bin gains, normalisation over a cyclic
 * block, and band reduction and enlargement. Most helpers are checked against small hand-worked
 * vectors. Each size or range precondition is checked against the assertion text and function name
 * it must report. The band tests compare the helpers with an independent band layout written here.
 */
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "murel_assert.h"
#include "murel_cyclic_block_data.h"
#include "murel_exceptions.h"
#include "murel_fp_common.h"

namespace {

namespace Fp = MUREL::FpCommon;
using MUREL::COMMON::TavikAssertException;
using MUREL::DSP::Resampler;


// Passes only if call throws a TavikAssertException whose expression and function match exactly
// and whose file is the helper source. Any other exception escapes the catch and fails the test.
void expectAssert(const std::function<void()>& call, const std::string& expression,
                  const std::string& function) {
    try {
        call();
        ADD_FAILURE() << "no assertion, expected \"" << expression << "\" from " << function;
    } catch (const TavikAssertException& e) {
        EXPECT_EQ(e.getInfo().expression, expression);
        EXPECT_EQ(e.getInfo().function, function);
        EXPECT_NE(e.getInfo().file.find("murel_fp_common"), std::string::npos);
    }
}

// ---- sample path ----

TEST(FpCommonSamplePathTest, EqualRatesConvertAndClamp) {
    const float nan = std::numeric_limits<float>::quiet_NaN();

    Fp::AudioFinalizer<std::vector<int16_t>> toInt16(480, 480, Resampler::Mono, Resampler::Q2);
    // Conversion to int16 truncates toward zero and clamps to [-32768, 32767]. So 12.9 gives 12,
    // both 32767.9 and 40000 give 32767, and NaN gives 0.
    const std::vector<int16_t> samples =
        toInt16.process({32767.9f, -32768.4f, 40000.0f, -40000.0f, 12.9f, -12.9f, 0.0f, nan});
    EXPECT_EQ(samples, (std::vector<int16_t>{32767, -32768, 32767, -32768, 12, -12, 0, 0}));

    Fp::AudioFinalizer<std::vector<float>> toFloat(480, 480, Resampler::Mono, Resampler::Q2);
    // Float output is the clamped value divided by 32768: 40000 clamps to 32767 and gives
    // 32767/32768, and 16384 gives 0.5.
    const std::vector<float> floats = toFloat.process({40000.0f, -40000.0f, 16384.0f});
    EXPECT_EQ(floats, (std::vector<float>{32767.0f / 32768.0f, -1.0f, 0.5f}));

    Fp::AudioPreparer<std::vector<int16_t>> fromInt16(480, 480, Resampler::Mono, Resampler::Q2);
    // Int16 input passes through as the same values in float.
    EXPECT_EQ(fromInt16.process({-32768, 0, 32767, 7}),
              (std::vector<float>{-32768.0f, 0.0f, 32767.0f, 7.0f}));

    Fp::AudioPreparer<std::vector<float>> fromFloat(480, 480, Resampler::Mono, Resampler::Q2);
    // Float input is scaled by 32768 and then clamped. So 1.5 gives 49152 and then 32767, while
    // -0.25 gives -8192.
    EXPECT_EQ(fromFloat.process({1.5f, -2.0f, 0.5f, -0.25f}),
              (std::vector<float>{32767.0f, -32768.0f, 16384.0f, -8192.0f}));
}

// A full-scale square wave overshoots in the resampler; the adapters clamp after it.
TEST(FpCommonSamplePathTest, ResampledFramesKeepTheirLengthAndRange) {
    // Each adapter pair has different frame lengths at its ends, so these adapters resample as
    // well as convert. Every output must come back at the other frame length.
    Fp::AudioPreparer<std::vector<int16_t>> preparer(480, 320, Resampler::Mono, Resampler::Q2);
    Fp::AudioFinalizer<std::vector<int16_t>> finalizer(320, 480, Resampler::Mono, Resampler::Q2);
    Fp::AudioPreparer<std::vector<float>> floatPreparer(480, 160, Resampler::Mono, Resampler::Q2);
    Fp::AudioFinalizer<std::vector<float>> floatFinalizer(160, 480, Resampler::Mono,
                                                          Resampler::Q2);

    std::vector<int16_t> frame(480);
    std::vector<float> floatFrame(480);
    std::vector<float> working;
    std::vector<int16_t> back;
    bool overshootSeen = false;
    for (int call = 0; call < 20; ++call) {
        for (size_t i = 0; i < frame.size(); ++i) {
            // The square wave has a half-period of 24 samples and runs on across calls, because
            // the index counts from the start of the stream.
            const bool high = ((call * 480 + i) / 24) % 2 == 0;
            frame[i] = high ? 32767 : -32768;
            floatFrame[i] = high ? 1.0f : -1.0f;
        }
        preparer.process(frame, working);
        ASSERT_EQ(working.size(), 320u);
        for (float v : working) {
            ASSERT_GE(v, -32768.0f);
            ASSERT_LE(v, 32767.0f);
            // Overshoot can only show as a value sitting exactly on a clamp bound; the test
            // requires at least one such value across all 20 calls.
            overshootSeen = overshootSeen || v == 32767.0f || v == -32768.0f;
        }
        finalizer.process(working, back);
        ASSERT_EQ(back.size(), 480u);

        const std::vector<float> floatWorking = floatPreparer.process(floatFrame);
        ASSERT_EQ(floatWorking.size(), 160u);
        const std::vector<float> floatBack = floatFinalizer.process(floatWorking);
        ASSERT_EQ(floatBack.size(), 480u);
        for (float v : floatBack) {
            ASSERT_GE(v, -1.0f);
            // The float finalizer's upper bound is 32767/32768, matching the int16 clamp divided
            // by 32768.
            ASSERT_LE(v, 32767.0f / 32768.0f);
        }
    }
    EXPECT_TRUE(overshootSeen);
}

TEST(FpCommonSamplePathTest, ResamplerErrorsPassThrough) {
    // An invalid channel count fails in the adapter's constructor with the resampler's own
    // exception type. An empty frame fails only when it is processed.
    EXPECT_THROW(Fp::AudioPreparer<std::vector<float>>(480, 320,
                                                       static_cast<Resampler::Channels>(2),
                                                       Resampler::Q2),
                 MUREL::COMMON::TavikInvalidParameterException);
    Fp::AudioFinalizer<std::vector<int16_t>> finalizer(320, 480, Resampler::Mono, Resampler::Q2);
    EXPECT_THROW(finalizer.process(std::vector<float>()),
                 MUREL::COMMON::TavikRuntimeErrorException);
}

TEST(FpCommonSamplePathTest, ChangeFrameType) {
    EXPECT_EQ((Fp::changeFrameType<std::vector<float>, std::vector<int16_t>>(
                  std::vector<int16_t>{-32768, -1, 0, 32767})),
              (std::vector<float>{-32768.0f, -1.0f, 0.0f, 32767.0f}));
    // Float to int16 truncates toward zero, so 0.5 and -0.5 both become 0.
    EXPECT_EQ((Fp::changeFrameType<std::vector<int16_t>, std::vector<float>>(
                  std::vector<float>{12.9f, -12.9f, 0.5f, -0.5f, 32767.0f, -32768.0f})),
              (std::vector<int16_t>{12, -12, 0, 0, 32767, -32768}));
}

// ---- frame geometry and statistics ----

TEST(FpCommonGeometryTest, SampleCountsAndDelays) {
    struct Count {
        size_t ms, rate, expected;
    };
    // Sample counts are ms × rate / 1000 rounded down: 15 ms at 44100 is 661.5, giving 661, and 32
    // ms is 1411.2, giving 1411.
    for (const Count& c : {Count{10, 44100, 441}, Count{10, 16000, 160}, Count{15, 44100, 661},
                           Count{32, 44100, 1411}, Count{30, 48000, 1440}, Count{0, 48000, 0}}) {
        EXPECT_EQ(Fp::getSampleCount(c.ms, c.rate), c.expected) << c.ms << " ms at " << c.rate;
    }

    struct Delay {
        size_t input, working, rate, expected;
    };
    // Delays are in samples at the given rate; for example, 400 at 16000 is 25 ms. A zero marks a
    // pairing with no measured delay.
    for (const Delay& d : {Delay{10, 30, 16000, 400}, Delay{10, 30, 32000, 800},
                           Delay{25, 30, 16000, 0}, Delay{32, 20, 48000, 864},
                           Delay{40, 32, 16000, 448}, Delay{15, 10, 16000, 0},
                           Delay{32, 32, 44100, 705}}) {
        EXPECT_EQ(Fp::calcDelay(d.input, d.working, d.rate), d.expected)
            << d.input << "/" << d.working << " at " << d.rate;
    }
}

// The delay a stream runs with, for every working frame and stream frame length: the measured
// delay, except where it is shorter than the hop loop needs. Every row must also cover the
// hop loop, or the first frames would be taken out before their second window was added.
TEST(FpCommonGeometryTest, StreamDelayCoversEveryWindowAndFrameLength) {
    // Each row gives one stream frame length and the expected delay in ms for working windows of
    // 20, 30 and 32 ms.
    struct Row {
        size_t frameMs, working20, working30, working32;  // expected delay in ms
    };
    // 15 ms frames on a 32 ms window: 31 ms, where the measured 28 ms falls short.
    const Row rows[] = {{10, 10, 25, 31}, {15, 15, 15, 31}, {20, 10, 25, 28},
                        {30, 10, 15, 30}, {32, 18, 29, 16}, {40, 10, 25, 28}};
    for (size_t rate : {8000, 16000, 32000, 48000}) {
        for (const Row& row : rows) {
            for (const auto& [windowMs, expectedMs] :
                 {std::pair<size_t, size_t>{20, row.working20}, {30, row.working30}, {32, row.working32}}) {
                SCOPED_TRACE(std::to_string(row.frameMs) + " ms frames, " + std::to_string(windowMs) +
                             " ms window at " + std::to_string(rate) + " Hz");
                // The step is half a window in samples: a 30 ms window at 16000 Hz gives 240.
                const size_t step = windowMs * rate / 2000;
                const size_t delay = Fp::streamDelay(row.frameMs, windowMs, rate, step);
                // The ms row value must equal the delay in samples at every rate, and the delay
                // must never fall below the hop loop's minimum for this frame length and step.
                EXPECT_EQ(delay, expectedMs * rate / 1000);
                EXPECT_GE(delay, Fp::minimumOverlapAddDelay(Fp::getSampleCount(row.frameMs, rate), step));
            }
        }
    }

    // Working rates at which a frame is not a whole number of milliseconds' worth of samples;
    // the working frame is still two whole steps.
    struct Fraction {
        size_t frameMs, windowMs, rate, step, measured, expected;
    };
    // At these rates a millisecond is not a whole number of samples, so the step is given
    // directly. In four of the five rows streamDelay raises the measured delay, for example from
    // 661 to 881 at 44100. Where the measured 441 already suffices, the two agree.
    for (const Fraction& f : {Fraction{10, 30, 10667, 160, 266, 318}, Fraction{15, 20, 44100, 441, 661, 881},
                              Fraction{32, 20, 44100, 441, 793, 881}, Fraction{40, 20, 11025, 110, 110, 219},
                              Fraction{10, 20, 44100, 441, 441, 441}}) {
        SCOPED_TRACE(std::to_string(f.frameMs) + " ms frames, " + std::to_string(f.windowMs) + " ms window at " +
                     std::to_string(f.rate) + " Hz");
        EXPECT_EQ(Fp::calcDelay(f.frameMs, f.windowMs, f.rate), f.measured);
        EXPECT_EQ(Fp::streamDelay(f.frameMs, f.windowMs, f.rate, f.step), f.expected);
    }

    // No measured delay: the canceller refuses the stream. No step: nothing to raise it to.
    EXPECT_EQ(Fp::streamDelay(25, 30, 16000, 240), 0u);
    // A 25 ms window with 10 ms frames also has no measured delay, and a step of 200 does not
    // raise it.
    EXPECT_EQ(Fp::streamDelay(10, 25, 16000, 200), 0u);
    // With a zero step the measured 448 samples (28 ms at 16000) is returned unchanged.
    EXPECT_EQ(Fp::streamDelay(15, 32, 16000, 0), 448u);
}

TEST(FpCommonStatisticsTest, EnergyToStatistic) {
    struct Case {
        double energy, expected, tolerance;
    };
    // The expected values fit 100 + 15·log10(energy / 0.5), capped at 100, with zero mapping to
    // zero. For example, 0.1 gives 100 − 15·log10 5 ≈ 89.515.
    for (const Case& c : {Case{0.0, 0.0, 0.0}, Case{0.5, 100.0, 1e-9}, Case{7.0, 100.0, 0.0},
                          Case{0.001, 59.516, 5e-4}, Case{0.1, 89.515, 5e-4}}) {
        EXPECT_NEAR(Fp::energyTransformToStat(c.energy, 15, 0.5f), c.expected, c.tolerance)
            << c.energy;
    }
}

// ---- gain helpers ----

TEST(FpCommonGainTest, VolumeUpAndPower) {
    std::vector<float> v{2.0f, -4.0f};
    // A value of 50 raises each sample by half: 2 becomes 3 and −4 becomes −6.
    Fp::inplaceVolumeUp(v, 50.0f);
    EXPECT_EQ(v, (std::vector<float>{3.0f, -6.0f}));
    std::vector<float> empty;
    Fp::inplaceVolumeUp(empty, 50.0f);
    EXPECT_TRUE(empty.empty());

    std::vector<float> unchanged{1, 2, 3};
    Fp::calcRmPow(unchanged, 1.0f, 5, 2);  // power 1 checks nothing
    EXPECT_EQ(unchanged, (std::vector<float>{1, 2, 3}));

    std::vector<float> ones{5, 5, 5, 5, 5, 5};
    // Power 0 sets bins 2 to 4 to one; the end index 5 is exclusive, so the last 5 stays.
    Fp::calcRmPow(ones, 0.0f, 2, 5);
    EXPECT_EQ(ones, (std::vector<float>{5, 5, 1, 1, 1, 5}));

    std::vector<float> upper{2, 3, 4, 5};
    // An end of 0 reaches to the vector's end, so bins 2 and 3 are squared.
    Fp::calcRmPow(upper, 2.0f, 2, 0);
    EXPECT_EQ(upper, (std::vector<float>{2, 3, 16, 25}));

    // On four values these are rejected: an end past the size, a start after the end, and a start
    // past the size.
    expectAssert([] { std::vector<float> x(4); Fp::calcRmPow(x, 2.0f, 0, 5); },
                 "Invalid start or end", "calcRmPow");
    expectAssert([] { std::vector<float> x(4); Fp::calcRmPow(x, 2.0f, 3, 2); },
                 "Invalid start or end", "calcRmPow");
    expectAssert([] { std::vector<float> x(4); Fp::calcRmPow(x, 0.0f, 5, 0); },
                 "Invalid start or end", "calcRmPow");
}

TEST(FpCommonGainTest, AddNullsPutsGainsAtTheirBins) {
    std::vector<float> v{1, 2, 3};
    // The three gains land at bins [2, 5) of an 8-long result, with zeros everywhere else. The
    // input length must equal end minus start.
    Fp::calcRmAddNulls(v, 2, 5, 8);
    EXPECT_EQ(v, (std::vector<float>{0, 0, 1, 2, 3, 0, 0, 0}));

    std::vector<float> whole{4, 5};
    Fp::calcRmAddNulls(whole, 0, 2, 2);
    EXPECT_EQ(whole, (std::vector<float>{4, 5}));

    // The range 2 to 6 spans four bins but only three values are given.
    expectAssert([] { std::vector<float> x(3); Fp::calcRmAddNulls(x, 2, 6, 8); },
                 "Invalid inOut size", "calcRmAddNulls");
    expectAssert([] { std::vector<float> x(3); Fp::calcRmAddNulls(x, 5, 2, 8); },
                 "Invalid inOut size", "calcRmAddNulls");
    // A filter range reaching past the coefficient count must not write past it.
    expectAssert([] { std::vector<float> x(3); Fp::calcRmAddNulls(x, 6, 9, 8); },
                 "Invalid end or total", "calcRmAddNulls");
    // A negative total is rejected even when the range matches the values.
    expectAssert([] { std::vector<float> x(3); Fp::calcRmAddNulls(x, 0, 3, -1); },
                 "Invalid end or total", "calcRmAddNulls");
}

TEST(FpCommonGainTest, SmoothingAndThresholds) {
    // The switch point: both terms weigh one half.
    const double c = 0.05;
    std::vector<float> modified{0.0f, static_cast<float>(c), 1.0f};
    // Zero stays zero, and a value of 1, far above c, comes back as its square. At c itself the
    // expected result is c/2 + c²/2 = 0.02625.
    Fp::calcRmSmoothModify(1.0, 3.0, c, modified);
    EXPECT_EQ(modified[0], 0.0f);
    EXPECT_FLOAT_EQ(modified[1], static_cast<float>(c / 2 + c * c / 2));
    EXPECT_NEAR(modified[2], 1.0f, 1e-6);  // far above c: the square

    const std::vector<float> saved{1.0f, 1.0f};
    std::vector<float> current{0.0f, 2.0f};
    // Each bin becomes 0.75·saved + 0.25·current: 0 gives 0.75 and 2 gives 1.25.
    Fp::calcRmSmooth(saved, current, 2, 0.25f);
    EXPECT_EQ(current, (std::vector<float>{0.75f, 1.25f}));
    // Both vectors must have exactly the given count of bins.
    expectAssert([] { std::vector<float> s(2), x(3); Fp::calcRmSmooth(s, x, 3, 0.5f); },
                 "Invalid saved_rm or rm size", "calcRmSmooth");
    expectAssert([] { std::vector<float> s(3), x(3); Fp::calcRmSmooth(s, x, 2, 0.5f); },
                 "Invalid saved_rm or rm size", "calcRmSmooth");

    std::vector<float> thresholded{0.25f, 0.75f};
    // A gain under the threshold is lowered (0.25 becomes 0.125) and one above it is kept.
    Fp::applyRmThreshold(thresholded, 0.5f);
    EXPECT_EQ(thresholded, (std::vector<float>{0.125f, 0.75f}));
    // An empty gain vector is rejected.
    expectAssert([] { std::vector<float> x; Fp::applyRmThreshold(x, 0.5f); }, "Invalid rm size",
                 "applyRmThreshold");
}

TEST(FpCommonGainTest, ClipFixScalesByTheLargestValue) {
    std::vector<float> peaked{0.2f, 0.9f, -1.5f};
    // The scale comes from the largest signed value, 0.9, not the largest magnitude 1.5. Every
    // element, negatives included, is multiplied by 0.5/0.9.
    Fp::applyClipFix(peaked, 0.5f);
    const float scale = 0.5f / 0.9f;
    EXPECT_EQ(peaked, (std::vector<float>{0.2f * scale, 0.9f * scale, -1.5f * scale}));

    std::vector<float> quiet{0.2f, 0.4f};
    // When no value exceeds the limit of 0.5, nothing is scaled.
    Fp::applyClipFix(quiet, 0.5f);
    EXPECT_EQ(quiet, (std::vector<float>{0.2f, 0.4f}));

    expectAssert([] { std::vector<float> x; Fp::applyClipFix(x, 0.5f); }, "Invalid out size",
                 "applyClipFix");
}

// ---- feature helpers ----

TEST(FpCommonFeatureTest, NormalisesEveryFrameOfTheBlock) {
    MUREL::Containers::CyclicBlockData block(16);
    const std::vector<float> values{100, 1, 2, 3, 4, 5, 6};
    // The capacity is 16 and the seven values pushed fit without wrapping.
    block.push(values);
    block.consume(1);  // only live values count

    std::vector<float> out;
    // The six live values, 1 to 6, split into frames as long as the weights (three). Each value
    // has its position's mu subtracted and is divided by its sd: 6 − 3 = 3, then 3/4 = 0.75.
    Fp::calcMinusMuDivSd(out, block, {1, 2, 3}, {1, 2, 4});
    EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 3, 1.5f, 0.75f}));

    // The mu and sd weights must have the same, non-zero length.
    expectAssert([&] { Fp::calcMinusMuDivSd(out, block, {1, 2}, {1, 2, 3}); },
                 "Invalid weightMu or weightSd size", "calcMinusMuDivSd");
    expectAssert([&] { Fp::calcMinusMuDivSd(out, block, {}, {}); },
                 "Invalid weightMu or weightSd size", "calcMinusMuDivSd");
    // Four weights do not divide the six live values into whole frames.
    expectAssert([&] { Fp::calcMinusMuDivSd(out, block, {1, 2, 3, 4}, {1, 1, 1, 1}); },
                 "Invalid frames size", "calcMinusMuDivSd");
}

TEST(FpCommonFeatureTest, BandPowersAndLogarithm) {
    using C = std::complex<float>;
    const std::vector<C> spectrum{C(3, 4), C(1, 0), C(0, 2), C(6, 8)};
    std::vector<float> out{9, 9, 9};
    // Each bin in [1, 3) becomes (2·|x|)²: |1| gives 4 and |2i| gives 16. Out is resized to the
    // range.
    Fp::calcRescaleAbsAndFiltr(spectrum, out, 2.0f, 1, 3);
    EXPECT_EQ(out, (std::vector<float>{4.0f, 16.0f}));
    // An empty range leaves out empty.
    Fp::calcRescaleAbsAndFiltr(spectrum, out, 2.0f, 4, 4);
    EXPECT_TRUE(out.empty());
    // An end of 5 is past the four spectrum bins.
    expectAssert([&] { Fp::calcRescaleAbsAndFiltr(spectrum, out, 1.0f, 0, 5); },
                 "Invalid data size", "calcRescaleAbsAndFiltr");

    std::vector<float> logs{0.0f, static_cast<float>(std::exp(1.0) - 1.0)};
    // Each value becomes log(x + 1): 0 stays 0 and e − 1 becomes 1.
    Fp::calcLogPlusConst(logs, 1.0f);
    EXPECT_EQ(logs[0], 0.0f);
    EXPECT_NEAR(logs[1], 1.0f, 1e-6);
}

// ---- band reduction ----

// Independent description of the band layout: bin i below n / 2^c is its own band;
// above, octave j (bins [base 2^(j-1), base 2^j)) is cut into bands of width 2^j.
size_t bandStart(size_t i, size_t n, size_t c) {
    // With n = 480 and c = 3 the base is 60. Bins 60–119 form bands of width 2, bins 120–239 width
    // 4, and bins 240–479 width 8, giving 60 + 30 + 30 + 30 = 150 bands.
    const size_t base = n >> c;
    if (i < base) {
        return i;
    }
    size_t octaveStart = base;
    size_t width = 2;
    while (i >= 2 * octaveStart) {
        octaveStart *= 2;
        width *= 2;
    }
    // Moves back by the bin's offset within its octave, modulo the width, to reach the band's
    // first bin: bin 125 gives 124.
    return i - (i - octaveStart) % width;
}

// Bin count, compression rate and the band count the reducer must produce.
struct BandLayout {
    size_t bins;
    size_t compressRate;
    size_t bands;
};

class FpCommonBandTest : public ::testing::TestWithParam<BandLayout> {};

TEST_P(FpCommonBandTest, ReductionAndEnlargementFollowTheBands) {
    const BandLayout layout = GetParam();
    std::vector<float> bins(layout.bins);
    // Setting each bin to its own index gives every band a distinct sum.
    for (size_t i = 0; i < bins.size(); ++i) {
        bins[i] = static_cast<float>(i);
    }
    std::vector<float> reduced = bins;
    Fp::vectorSizeReducer(reduced, layout.compressRate);
    ASSERT_EQ(reduced.size(), layout.bands);

    std::vector<float> enlarged = reduced;
    Fp::vectorSizeEnlarger(enlarged, layout.compressRate);
    ASSERT_EQ(enlarged.size(), layout.bins);

    // Every bin gets the sum of its own band back.
    for (size_t i = 0; i < layout.bins; ++i) {
        const size_t start = bandStart(i, layout.bins, layout.compressRate);
        float sum = 0.0f;
        // Sums every bin that shares this bin's band start.
        for (size_t j = start; j < layout.bins && bandStart(j, layout.bins, layout.compressRate) == start;
             ++j) {
            sum += bins[j];
        }
        ASSERT_EQ(enlarged[i], sum) << "bin " << i;
    }
}

// A rate of 0 keeps all 480 bins. For 64 bins at rate 5 the base is 2, followed by one band in
// each of five octaves, which makes 7. Zero bins give zero bands.
INSTANTIATE_TEST_SUITE_P(Layouts, FpCommonBandTest,
                         ::testing::Values(BandLayout{480, 3, 150}, BandLayout{240, 2, 120},
                                           BandLayout{480, 4, 90}, BandLayout{480, 0, 480},
                                           BandLayout{480, 1, 360}, BandLayout{64, 5, 7},
                                           BandLayout{16, 3, 5}, BandLayout{0, 3, 0}));

TEST(FpCommonBandTest, OnesGiveTheBandWidths) {
    std::vector<float> v(480, 1.0f);
    Fp::vectorSizeReducer(v, 3);
    std::vector<float> expected(60, 1.0f);
    // Ones reduce to the band widths: 60 single bins, then 30 bands each of width 2, 4 and 8.
    for (float width : {2.0f, 4.0f, 8.0f}) {
        expected.insert(expected.end(), 30, width);
    }
    EXPECT_EQ(v, expected);

    // Enlarging gives every bin its band's sum, so each octave repeats its width once per bin: 60
    // of 2, 120 of 4 and 240 of 8.
    Fp::vectorSizeEnlarger(v, 3);
    std::vector<float> enlarged(60, 1.0f);
    enlarged.insert(enlarged.end(), 60, 2.0f);
    enlarged.insert(enlarged.end(), 120, 4.0f);
    enlarged.insert(enlarged.end(), 240, 8.0f);
    EXPECT_EQ(v, enlarged);
}

TEST(FpCommonBandTest, BadShapesAreAssertions) {
    // Rejected shapes: 484 bins at rate 3, rate 100 on 480 bins, and 151 or 150 values to enlarge
    // at rates that do not produce them.
    expectAssert([] { std::vector<float> v(484); Fp::vectorSizeReducer(v, 3); },
                 "Invalid data size", "vectorSizeReducer");
    expectAssert([] { std::vector<float> v(480); Fp::vectorSizeReducer(v, 100); },
                 "Invalid data size", "vectorSizeReducer");
    expectAssert([] { std::vector<float> v(151); Fp::vectorSizeEnlarger(v, 3); },
                 "Invalid data size", "vectorSizeEnlarger");
    expectAssert([] { std::vector<float> v(150); Fp::vectorSizeEnlarger(v, 100); },
                 "Invalid data size", "vectorSizeEnlarger");
}

}  // namespace
