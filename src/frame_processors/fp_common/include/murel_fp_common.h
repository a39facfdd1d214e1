#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "murel_cyclic_block_data.h"
#include "murel_dsp_resampler.h"

// Helpers shared by the frame processors. Inside the cancellers samples are floats
// in the 16-bit sample scale (-32768 .. 32767). Size errors are assertions: they
// end in MUREL::COMMON::TavikAssertException.
namespace MUREL {
namespace FpCommon {

// Float streams carry the unit scale; the cancellers work in the 16-bit sample scale.
constexpr float kUnitToSampleScale = 32768.0f;
constexpr float kSampleToUnitScale = 3.0517578125e-05f;  // 1 / 32768, exact in float

// A 16-bit-scale value as an int16 sample: clamped, truncated toward zero; NaN gives 0.
int16_t sampleToInt16(float x);
// Clamps every value to the 16-bit sample range; a NaN compares false both ways and stays.
void clampToSampleRange(std::vector<float>& v);
// A float stream's frame as a canceller takes it, every sample multiplied by scale: a NaN is
// heard as silence (0) and an infinity as a full-scale peak (+-scale), and so is a sample whose
// product overflows; finite products are left exactly as they are. Nothing else may reach a
// rate converter, which makes NaN of an infinity (inf - inf), nor a canceller's level tracker
// or network state, where a NaN settles and silences the stream for good. Scale 1 keeps the
// unit scale for a preparer that scales after its rate converter; kUnitToSampleScale gives
// the 16-bit scale for a canceller that converts the rate itself.
void sanitizeStreamFrame(const std::vector<float>& frame, float scale, std::vector<float>& out);
// Mean of (x / 32768)^2 over n samples: each sample scaled in float, squared and summed in
// double. 0 for no samples.
double meanSquareInUnitScale(const float* samples, size_t n);

// Brings a stream frame to the canceller's working rate, as floats in the 16-bit
// scale. Built from the two frame lengths (input frame, the same duration at the
// working rate), so every frame gives the same number of samples.
template <typename FrameT>
class AudioPreparer {
public:
    AudioPreparer(size_t inputRate, size_t outputRate, DSP::Resampler::Channels channels,
                  DSP::Resampler::Quality quality);

    std::vector<float> process(const FrameT& frame);
    // Same, into a caller-owned buffer: allocation-free once the buffers are sized.
    void process(const FrameT& frame, std::vector<float>& out);

private:
    DSP::Resampler resampler;
    std::vector<float> converted;
};

// Brings the canceller's working-rate samples back to the stream's rate and
// sample type, clamped to the 16-bit range.
template <typename FrameT>
class AudioFinalizer {
public:
    AudioFinalizer(size_t inputRate, size_t outputRate, DSP::Resampler::Channels channels,
                   DSP::Resampler::Quality quality);

    FrameT process(const std::vector<float>& samples);
    void process(const std::vector<float>& samples, FrameT& out);

private:
    DSP::Resampler resampler;
    std::vector<float> resampled;
};

extern template class AudioPreparer<std::vector<int16_t>>;
extern template class AudioPreparer<std::vector<float>>;
extern template class AudioFinalizer<std::vector<int16_t>>;
extern template class AudioFinalizer<std::vector<float>>;

// Element-wise conversion without scaling; float to int16 truncates toward zero.
// Callers clamp first; values out of range saturate and NaN gives 0.
template <typename To, typename From>
To changeFrameType(const From& from);
template <>
std::vector<float> changeFrameType<std::vector<float>, std::vector<int16_t>>(
    const std::vector<int16_t>& from);
template <>
std::vector<int16_t> changeFrameType<std::vector<int16_t>, std::vector<float>>(
    const std::vector<float>& from);

// Samples in durationMs at rate, truncated (661 for 15 ms at 44100 Hz).
size_t getSampleCount(size_t durationMs, size_t rate);
// Algorithmic delay of a canceller in working-rate samples; 0 for unknown pairs.
size_t calcDelay(size_t inputDurationMs, size_t workingDurationMs, size_t workingRate);
// Shortest delay, in working-rate samples, at which an overlap-add loop with hops of step
// samples never hands out a sample before both of its windows have been added, when every
// call brings and takes frameSize samples: 2 x step - gcd(frameSize, step).
size_t minimumOverlapAddDelay(size_t frameSize, size_t step);
// The delay a canceller stream runs with, in working-rate samples: the measured delay of
// calcDelay, raised to minimumOverlapAddDelay for the stream frame at the working rate where it
// falls short (15 ms frames on a 32 ms working frame, and frames that are not a whole number of
// milliseconds' worth of samples at the working rate). 0 where calcDelay knows no delay: the
// canceller refuses such a stream. Without a step (0) the measured delay is left as it is.
size_t streamDelay(size_t inputDurationMs, size_t workingDurationMs, size_t workingRate, size_t step);

// The Vorbis window of n samples, the analysis and synthesis window of the cancellers: its
// squares add up to one at 50 % overlap.
std::vector<float> vorbisWindow(size_t n);

// Maps an energy to a 0..100 statistic: 0 gives 0, reference and above give 100,
// each factor of ten adds about scale.
double energyTransformToStat(double energy, int scale, float reference);

// The suppression level (0 .. 100) at and above which gains stay as the network made them:
// the float nearest to 99.99999.
constexpr float kFullLevel = 99.99999f;
// Below full level every gain moves towards 1: g x (level / 100) + (100 - level) / 100, both
// factors in float. Level 0 makes every gain 1; full level and NaN leave the gains.
void blendTowardsUnity(std::vector<float>& gains, float level);

void inplaceVolumeUp(std::vector<float>& v, float percent);
// Raises v[start, end) to power (end 0 means the whole vector).
void calcRmPow(std::vector<float>& v, float power, size_t start, size_t end);
// Puts the gains of bins [start, end) back at their bin positions in a vector of
// total values; every other bin gets 0.
void calcRmAddNulls(std::vector<float>& v, size_t start, size_t end, int total);
void calcRmSmoothModify(double a, double b, double c, std::vector<float>& v);
void calcRmSmooth(const std::vector<float>& saved, std::vector<float>& current, int size,
                  float coefficient);
void applyRmThreshold(std::vector<float>& v, float threshold);
// Scales v down so that its largest value is point, when it exceeds point.
void applyClipFix(std::vector<float>& v, float point);
// out[i] = (block[i] - mu[i mod m]) / sd[i mod m] over the block's live values.
void calcMinusMuDivSd(std::vector<float>& out, const Containers::CyclicBlockData& block,
                      const std::vector<float>& mu, const std::vector<float>& sd);
// out = (|spectrum[k]| * gain)^2 for k in [start, end).
void calcRescaleAbsAndFiltr(const std::vector<std::complex<float>>& spectrum,
                            std::vector<float>& out, float gain, size_t start, size_t end);
void calcLogPlusConst(std::vector<float>& v, float constant);

// Band grouping of n bins: the first n / 2^c bins stay, then bands of widths
// 2, 4, ..., 2^c, each width covering as many bins as all bins below it
// (n = 480, c = 3 gives 60 + 3 x 30 = 150 values).
void vectorSizeReducer(std::vector<float>& v, size_t compressRate);
// The reverse shape: repeats each band value over the bins of its band.
void vectorSizeEnlarger(std::vector<float>& v, size_t compressRate);

}  // namespace FpCommon
}  // namespace MUREL
