/*
 * Implements the shared frame-processor helpers: the int16 and float sample conversions, the
 * resampling preparer and finalizer, frame geometry and stream delay, and the per-hop arithmetic
 * on gains, spectra and band features. The preparer brings a stream frame to clamped 16-bit-scale
 * floats at the working rate, and the finalizer brings it back; overloads of prepare and finalize
 * pick the path for int16 frames or unit-scale float frames. The free functions keep no state
 * except the one BLAS instance of applyClipFix. Size violations end in handleAssert through fail.
 * The band reducer and enlarger share one layout, so the enlarger spreads what the reducer
 * produced back over the same bins.
 */
#include "murel_fp_common.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <numeric>

#include "murel_assert.h"
#include "murel_blas.h"
#include "murel_dsp_window_functions.h"
#include "murel_never_destroyed.h"

namespace MUREL {
namespace FpCommon {

namespace {

// The int16 bounds as floats. sampleToInt16 saturates at them and clampToSampleRange clamps to
// them.
constexpr float kSampleMax = 32767.0f;
constexpr float kSampleMin = -32768.0f;

// Fails an invariant with this source and the given line (see MUREL_ASSERT_AT).
[[noreturn]] void fail(const char* text, size_t line, const char* function) {
    COMMON::handleAssert(text, MUREL_SOURCE_FILE, line, function);
}

// Converts element by element through sampleToInt16, so NaN becomes 0 and out-of-range values
// saturate. The destination is resized to match.
void toInt16(const std::vector<float>& from, std::vector<int16_t>& to) {
    to.resize(from.size());
    for (size_t i = 0; i < from.size(); ++i) {
        to[i] = sampleToInt16(from[i]);
    }
}

// Band layout shared by the reducer and the enlarger: 2^(c+1) must not overflow.
bool validCompressRate(size_t compressRate) {
    // digits is the bit width of size_t, for example 64. That admits compressRate up to 62, and 1
    // << (compressRate + 1) then stays representable.
    return compressRate + 1 < static_cast<size_t>(std::numeric_limits<size_t>::digits);
}

}  // namespace

// NaN is tested first because both range comparisons are false for NaN and it would reach the
// cast. For example, 40000.0 gives 32767 and -12.7 gives -12.
int16_t sampleToInt16(float x) {
    // A cast of NaN or of an out-of-range value is undefined; a NaN that slipped
    // through the network must not become an arbitrary sample.
    if (std::isnan(x)) {
        return 0;
    }
    if (x >= kSampleMax) {
        return std::numeric_limits<int16_t>::max();
    }
    if (x <= kSampleMin) {
        return std::numeric_limits<int16_t>::min();
    }
    return static_cast<int16_t>(x);
}

void clampToSampleRange(std::vector<float>& v) {
    for (float& x : v) {
        if (x > kSampleMax) {
            x = kSampleMax;
        } else if (x < kSampleMin) {
            x = kSampleMin;
        }
    }
}

void sanitizeStreamFrame(const std::vector<float>& frame, float scale, std::vector<float>& out) {
    out.resize(frame.size());
    for (size_t i = 0; i < frame.size(); ++i) {
        const float x = frame[i];
        const float scaled = x * scale;
        // NaN is tested on the input, so NaN x 0 still gives 0. Infinity is tested on the product,
        // so 1e38 x 32768 overflows and becomes copysign(scale, x), which is +32768 for a positive
        // x.
        if (std::isnan(x)) {
            out[i] = 0.0f;
        } else if (std::isinf(scaled)) {
            out[i] = std::copysign(scale, x);
        } else {
            out[i] = scaled;
        }
    }
}

// For example, a constant 16384 scales to 0.5 and gives a mean of 0.25. The division is skipped
// for n 0.
double meanSquareInUnitScale(const float* samples, size_t n) {
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const float x = samples[i] * kSampleToUnitScale;
        sum += static_cast<double>(x) * static_cast<double>(x);
    }
    return n == 0 ? 0.0 : sum / static_cast<double>(n);
}

// ---- sample path ----

namespace {

// int16 frames are already in the 16-bit scale. They are widened into the reused member buffer, so
// assign stops allocating once its capacity fits, then resampled and clamped.
void prepare(DSP::Resampler& resampler, std::vector<float>& converted,
             const std::vector<int16_t>& frame, std::vector<float>& out) {
    converted.assign(frame.begin(), frame.end());
    resampler.resample(converted, out);
    clampToSampleRange(out);
}

// Float frames are resampled in the unit scale and only afterwards multiplied by 32768, so the
// conversion buffer is not needed.
void prepare(DSP::Resampler& resampler, std::vector<float>& /*converted*/,
             const std::vector<float>& frame, std::vector<float>& out) {
    resampler.resample(frame, out);
    for (float& x : out) {
        x *= kUnitToSampleScale;
    }
    clampToSampleRange(out);
}

void finalize(DSP::Resampler& resampler, std::vector<float>& resampled,
              const std::vector<float>& samples, std::vector<int16_t>& out) {
    resampler.resample(samples, resampled);
    clampToSampleRange(resampled);
    toInt16(resampled, out);
}

// Clamping happens in the 16-bit scale before the division back, so float output stays within [-1,
// 32767/32768].
void finalize(DSP::Resampler& resampler, std::vector<float>& /*resampled*/,
              const std::vector<float>& samples, std::vector<float>& out) {
    resampler.resample(samples, out);
    clampToSampleRange(out);
    for (float& x : out) {
        x *= kSampleToUnitScale;
    }
}

}  // namespace

template <typename FrameT>
AudioPreparer<FrameT>::AudioPreparer(size_t inputRate, size_t outputRate,
                                     DSP::Resampler::Channels channels,
                                     DSP::Resampler::Quality quality)
    : resampler(inputRate, outputRate, channels, quality) {}

template <typename FrameT>
std::vector<float> AudioPreparer<FrameT>::process(const FrameT& frame) {
    std::vector<float> out;
    process(frame, out);
    return out;
}

template <typename FrameT>
void AudioPreparer<FrameT>::process(const FrameT& frame, std::vector<float>& out) {
    prepare(resampler, converted, frame, out);
}

template <typename FrameT>
AudioFinalizer<FrameT>::AudioFinalizer(size_t inputRate, size_t outputRate,
                                       DSP::Resampler::Channels channels,
                                       DSP::Resampler::Quality quality)
    : resampler(inputRate, outputRate, channels, quality) {}

template <typename FrameT>
FrameT AudioFinalizer<FrameT>::process(const std::vector<float>& samples) {
    FrameT out;
    process(samples, out);
    return out;
}

template <typename FrameT>
void AudioFinalizer<FrameT>::process(const std::vector<float>& samples, FrameT& out) {
    finalize(resampler, resampled, samples, out);
}

// The header declares these instantiations extern, so these are the ones other files link against.
template class AudioPreparer<std::vector<int16_t>>;
template class AudioPreparer<std::vector<float>>;
template class AudioFinalizer<std::vector<int16_t>>;
template class AudioFinalizer<std::vector<float>>;

template <>
std::vector<float> changeFrameType<std::vector<float>, std::vector<int16_t>>(
    const std::vector<int16_t>& from) {
    return std::vector<float>(from.begin(), from.end());
}

template <>
std::vector<int16_t> changeFrameType<std::vector<int16_t>, std::vector<float>>(
    const std::vector<float>& from) {
    std::vector<int16_t> to;
    toInt16(from, to);
    return to;
}

// ---- frame geometry ----

size_t getSampleCount(size_t durationMs, size_t rate) {
    // The product is taken in 64 bits so that duration x rate cannot overflow a 32-bit size_t. The
    // division truncates: 10 ms at 22050 Hz gives 220.5, so 220.
    const uint64_t product = static_cast<uint64_t>(durationMs) * static_cast<uint64_t>(rate);
    return static_cast<size_t>(static_cast<double>(product) / 1000.0);
}

size_t calcDelay(size_t inputDurationMs, size_t workingDurationMs, size_t workingRate) {
    struct DelayRow {
        size_t inputMs;
        uint64_t working20;
        uint64_t working30;
        uint64_t working32;
    };
    // Measured delay in ms for each input frame duration and working duration.
    static constexpr DelayRow kDelays[] = {
        {10, 10, 25, 31}, {15, 15, 15, 28}, {20, 10, 25, 28},
        {30, 10, 15, 30}, {32, 18, 29, 16}, {40, 10, 25, 28},
    };
    // A row is chosen by input duration and a column by working duration. A working duration other
    // than 20, 30 or 32 ms returns 0, as does an input duration without a row.
    for (const DelayRow& row : kDelays) {
        if (row.inputMs != inputDurationMs) {
            continue;
        }
        uint64_t ms = 0;
        switch (workingDurationMs) {
            case 20: ms = row.working20; break;
            case 30: ms = row.working30; break;
            case 32: ms = row.working32; break;
            default: return 0;
        }
        // Milliseconds to samples, truncated. For example, 15 ms input on a 32 ms working frame at
        // 16000 Hz gives 28 x 16000 / 1000 = 448.
        return static_cast<size_t>(ms * static_cast<uint64_t>(workingRate) / 1000);
    }
    return 0;
}

// For example, 15 ms frames at 16000 Hz are 240 samples. With step 256, gcd(240, 256) = 16 and the
// minimum is 512 - 16 = 496.
size_t minimumOverlapAddDelay(size_t frameSize, size_t step) {
    // After k calls the hops have completed floor(k x frameSize / step) steps; the shortfall
    // against the k x frameSize samples handed out reaches step - gcd(frameSize, step).
    return 2 * step - std::gcd(frameSize, step);
}

size_t streamDelay(size_t inputDurationMs, size_t workingDurationMs, size_t workingRate, size_t step) {
    const size_t measured = calcDelay(inputDurationMs, workingDurationMs, workingRate);
    if (measured == 0 || step == 0) {
        return measured;
    }
    // The stream frame counted at the working rate. In the 15 ms, 32 ms, 16000 Hz, step 256 case,
    // 496 exceeds the measured 448, so 496 is returned.
    const size_t frameSize = getSampleCount(inputDurationMs, workingRate);
    return std::max(measured, minimumOverlapAddDelay(frameSize, step));
}

std::vector<float> vorbisWindow(size_t n) {
    std::vector<float> w(n);
    DSP::WindowFunctions::generateVorbisWindowVector(n, w.data(), w.size());
    return w;
}

// ---- statistics ----

double energyTransformToStat(double energy, int scale, float reference) {
    const double b = static_cast<double>(scale);
    const double c = static_cast<double>(reference);
    // This is scale x log10(k x energy + 1) with k = (10^(100/scale) - 1) / reference. Energy 0
    // gives 0 and energy equal to reference gives exactly 100. For example, scale 20 and reference
    // 1 with energy 0.001 gives 20 x log10(100.999), about 40.
    const double stat = b * std::log10((std::pow(10.0, 100.0 / b) - 1.0) / c * energy + 1.0);
    return std::min(100.0, stat);
}

// ---- gains and spectra ----

void blendTowardsUnity(std::vector<float>& gains, float level) {
    // NaN fails this comparison and leaves the gains unchanged. For example, level 50 maps gain
    // 0.2 to 0.2 x 0.5 + 0.5 = 0.6.
    if (level < kFullLevel) {
        const float a = level / 100.0f;
        const float b = (100.0f - level) / 100.0f;
        for (float& x : gains) {
            x = x * a + b;
        }
    }
}

void inplaceVolumeUp(std::vector<float>& v, float percent) {
    // percent is added on top of unity: 20 multiplies by 1.2, and -100 multiplies by 0.
    const float factor = percent / 100.0f + 1.0f;
    for (float& x : v) {
        x *= factor;
    }
}

void calcRmPow(std::vector<float>& v, float power, size_t start, size_t end) {
    // Power 1 is the identity and returns at once. Powers 0 and 2 take paths without std::pow;
    // power 0 fills the range with 1.
    if (power == 1.0f) {
        return;
    }
    const size_t e = end == 0 ? v.size() : end;
    if (e < start || e > v.size()) {
        fail("Invalid start or end", 96, __func__);
    }
    if (power == 0.0f) {
        std::fill(v.begin() + static_cast<std::ptrdiff_t>(start),
                  v.begin() + static_cast<std::ptrdiff_t>(e), 1.0f);
        return;
    }
    if (power == 2.0f) {
        // The canceller's case, on every hop: a product the compiler vectorises.
        for (size_t i = start; i < e; ++i) {
            v[i] = v[i] * v[i];
        }
        return;
    }
    for (size_t i = start; i < e; ++i) {
        v[i] = std::pow(v[i], power);
    }
}

void calcRmAddNulls(std::vector<float>& v, size_t start, size_t end, int total) {
    // v must hold exactly the end - start gains of the band.
    if (end < start || v.size() != end - start) {
        fail("Invalid inOut size", 119, __func__);
    }
    // The gains must land inside the coefficient vector.
    if (total < 0 || end > static_cast<size_t>(total)) {
        fail("Invalid end or total", __LINE__, __func__);
    }
    const size_t count = v.size();
    v.resize(static_cast<size_t>(total));
    // copy_backward copies from the end, so moving the gains up by start inside the same vector
    // never overwrites a gain not yet moved. For example, start 2, end 5, total 8 turns [a,b,c]
    // into [0,0,a,b,c,0,0,0].
    std::copy_backward(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(count),
                       v.begin() + static_cast<std::ptrdiff_t>(start + count));
    std::fill(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(start), 0.0f);
    std::fill(v.begin() + static_cast<std::ptrdiff_t>(start + count), v.end(), 0.0f);
}

void calcRmSmoothModify(double a, double b, double c, std::vector<float>& v) {
    for (float& x : v) {
        const double g = x;
        // d is the distance from c relative to c. For positive a and b, the first logistic weight
        // is near 1 below c and fades above it, while the second does the reverse. Gains well
        // below c therefore stay near g, and gains well above c move towards g^2.
        const double d = (g - c) / c;
        x = static_cast<float>(g / (1.0 + std::exp(a * d)) + g * g / (1.0 + std::exp(-b * d)));
    }
}

void calcRmSmooth(const std::vector<float>& saved, std::vector<float>& current, int size,
                  float coefficient) {
    if (saved.size() != current.size() || size < 0 ||
        current.size() != static_cast<size_t>(size)) {
        fail("Invalid saved_rm or rm size", 146, __func__);
    }
    // This is a one-pole blend: coefficient weights the new gains and 1 - coefficient the saved
    // ones. For example, coefficient 0.3 with saved 1 and current 0 gives 0.7.
    const float keep = 1.0f - coefficient;
    for (size_t i = 0; i < current.size(); ++i) {
        current[i] = saved[i] * keep + current[i] * coefficient;
    }
}

void applyRmThreshold(std::vector<float>& v, float threshold) {
    if (v.empty()) {
        fail("Invalid rm size", 156, __func__);
    }
    const float inverse = 1.0f / threshold;
    for (float& x : v) {
        // Below the threshold a value becomes x^2 / threshold, which meets x at the threshold and
        // falls faster beneath it. For example, threshold 0.5 turns 0.25 into 0.125.
        if (x < threshold) {
            x = inverse * x * x;
        }
    }
}

void applyClipFix(std::vector<float>& v, float point) {
    if (v.empty()) {
        fail("Invalid out size", 175, __func__);
    }
    // Created on the first call and never destroyed, this one BLAS instance serves every later
    // call.
    static const COMMON::NeverDestroyed<std::shared_ptr<BLAS::MurelBlas>> blas(BLAS::MurelBlas::create());
    // Only the maximum is compared with point, and every value is then scaled by the same ratio.
    // For example, a maximum of 2 with point 1 halves all values, the negative ones included.
    const float largest = *std::max_element(v.begin(), v.end());
    if (largest > point) {
        (*blas)->vectorMultScalar(v, point / largest, v);
    }
}

void calcMinusMuDivSd(std::vector<float>& out, const Containers::CyclicBlockData& block,
                      const std::vector<float>& mu, const std::vector<float>& sd) {
    // Empty statistics would divide by zero in the frame check below.
    if (mu.size() != sd.size() || mu.empty()) {
        fail("Invalid weightMu or weightSd size", 189, __func__);
    }
    // The block's live values must be whole frames of m bands. For example, 3 frames of 150 bands
    // give 450.
    const size_t n = block.size();
    const size_t m = mu.size();
    if (n % m != 0) {
        fail("Invalid frames size", 190, __func__);
    }
    out.resize(n);
    const float* values = block.data();
    // Frame by frame, so that the inner loop runs over contiguous values without a modulo.
    for (size_t frame = 0; frame < n; frame += m) {
        const float* in = values + frame;
        float* o = out.data() + frame;
        for (size_t j = 0; j < m; ++j) {
            o[j] = (in[j] - mu[j]) / sd[j];
        }
    }
}

void calcRescaleAbsAndFiltr(const std::vector<std::complex<float>>& spectrum,
                            std::vector<float>& out, float gain, size_t start, size_t end) {
    if (spectrum.size() < end) {
        fail("Invalid data size", 228, __func__);
    }
    // out is indexed from 0 for bin start. When start is at or past end, out is empty and the loop
    // does not run.
    out.resize(end > start ? end - start : 0);
    // (|X| x gain)^2 as (re^2 + im^2) x gain^2: no square root, and the loop vectorises.
    const float gain2 = gain * gain;
    for (size_t k = start; k < end; ++k) {
        const float re = spectrum[k].real();
        const float im = spectrum[k].imag();
        out[k - start] = (re * re + im * im) * gain2;
    }
}

void calcLogPlusConst(std::vector<float>& v, float constant) {
    for (float& x : v) {
        // The constant keeps the logarithm of a zero power finite when it is positive: the result
        // is log(0 + constant).
        x = std::log(x + constant);
    }
}

// ---- band reduction ----

void vectorSizeReducer(std::vector<float>& v, size_t compressRate) {
    const size_t n = v.size();
    if (!validCompressRate(compressRate) || n % (size_t{1} << (compressRate + 1)) != 0) {
        fail("Invalid data size", 296, __func__);
    }
    // The first n >> c bins stay in place. k is the next output slot and g the next input bin. For
    // example, n = 480 and c = 3 keep 60 bins, then bands of width 2 over [60, 120), width 4 over
    // [120, 240) and width 8 over [240, 480): 30 + 30 + 30 values, 150 in all.
    size_t k = n >> compressRate;
    size_t g = k;
    size_t width = 2;
    size_t mark = k;
    // Written in place: output k never passes the band being read.
    while (g < n) {
        // A segment ends when g reaches twice its start; each following segment doubles the band
        // width.
        if (g == 2 * mark) {
            width *= 2;
            mark = g;
        }
        if (g + width > n) {
            fail("Invalid end", 310, __func__);
        }
        float sum = 0.0f;
        for (size_t i = g; i < g + width; ++i) {
            sum += v[i];
        }
        v[k] = sum;
        ++k;
        g += width;
    }
    v.resize(k);
}

void vectorSizeEnlarger(std::vector<float>& v, size_t compressRate) {
    const size_t m = v.size();
    // m must be a multiple of c + 2 (the kept bins count as two parts, each band group as one),
    // and m << (c + 1) must not overflow.
    if (!validCompressRate(compressRate) || m % (compressRate + 2) != 0 ||
        m > std::numeric_limits<size_t>::max() >> (compressRate + 1)) {
        fail("Invalid data size", 322, __func__);
    }
    if (m == 0) {
        return;
    }
    // This inverts the reducer's count m = n (c + 2) / 2^(c+1). For example, m 150 and c 3 give
    // 150 x 16 / 5 = 480.
    const size_t n = (m << (compressRate + 1)) / (compressRate + 2);
    v.resize(n, 0.0f);

    // From the back, so that every band value is read before its slot is reused.
    size_t r = m - 1;
    size_t w = n - 1;
    size_t width = size_t{1} << compressRate;
    size_t segmentEnd = n;
    // w walks the output down from n - 1 and r walks the band values down from m - 1. Width halves
    // when w drops below half of the current segment. For 150 values and c 3, the writes end with
    // w = r = 59, so slots 0..59 still hold the kept bins.
    while (w > r) {
        if (w < segmentEnd / 2) {
            width /= 2;
            segmentEnd /= 2;
            if (width <= 1) {
                break;
            }
        }
        const float value = v[r];
        for (size_t i = 0; i < width; ++i) {
            v[w - i] = value;
        }
        w -= width;
        r -= 1;
    }
}

}  // namespace FpCommon
}  // namespace MUREL
