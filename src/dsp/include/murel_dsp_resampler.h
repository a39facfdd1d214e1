#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace MUREL {
namespace DSP {

// A fixed-ratio sample-rate converter with memory between calls.
class ResamplerInterface {
public:
    enum Quality : int32_t { Q0 = 0, Q1 = 1, Q2 = 2, Q3 = 3, Q4 = 4 };

    virtual ~ResamplerInterface() = default;

    virtual bool enabledResample() const = 0;
    virtual bool reset() = 0;
    // Fills out with exactly floor(factor * in.size()) samples; returns the number
    // of samples the converter delivered in this call (0: none, out is not usable).
    virtual int resample(const std::vector<float>& in, std::vector<float>& out) = 0;
    // Raw conversion into out (capacity m), no alignment; returns the count produced.
    virtual int resample(const float* in, size_t n, float* out, size_t m) = 0;
    virtual int getQuality(Quality quality) = 0;

    // Throws TavikException "Invalid resampler quality" for a quality outside 0..4,
    // TavikInvalidParameterException when no converter can be made for the rates.
    static std::unique_ptr<ResamplerInterface> getInstance(size_t inputRate, size_t outputRate,
                                                           int channelCount, Quality quality);
};

// Converts frames of a fixed length at one rate to frames of a fixed length at
// the other. Every call returns exactly floor(outputRate / inputRate * in.size())
// samples; the converter's start-up delay is filled with zeros on the first call.
// The processors pass the two frame lengths as the rates, so the counts are exact.
class Resampler {
public:
    enum Channels : int32_t { Mono = 0, Stereo = 1 };
    enum Quality : int32_t { Q0 = 0, Q1 = 1, Q2 = 2, Q3 = 3, Q4 = 4 };

    // Equal rates make a pass-through and skip every check. Otherwise throws
    // TavikInvalidParameterException for bad channels or quality.
    Resampler(size_t inputRate, size_t outputRate, Channels channels, Quality quality);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    // Throws TavikRuntimeErrorException "Resampler::resample failed" when the
    // converter delivers nothing for this frame (e.g. an empty frame).
    std::vector<float> resample(const std::vector<float>& in);
    // Same, into a caller-owned buffer: allocation-free once out has the capacity.
    void resample(const std::vector<float>& in, std::vector<float>& out);

    bool enabled() const { return static_cast<bool>(converter); }

private:
    std::unique_ptr<ResamplerInterface> converter;
};

}  // namespace DSP
}  // namespace MUREL
