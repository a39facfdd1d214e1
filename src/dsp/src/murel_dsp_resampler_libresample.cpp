#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

#include <libresample.h>

#include "murel_dsp_resampler.h"
#include "murel_exceptions.h"
#include "murel_never_destroyed.h"

namespace MUREL {
namespace DSP {

namespace {

int getQualityAsInt(ResamplerInterface::Quality quality) {
    switch (quality) {
        case ResamplerInterface::Q0:
        case ResamplerInterface::Q1:
            return 0;
        case ResamplerInterface::Q2:
        case ResamplerInterface::Q3:
        case ResamplerInterface::Q4:
            return 1;
    }
    TAVIK_THROW_LOCATED("Invalid resampler quality");
}

// Opening a high-quality converter designs a filter table of some 70,000 taps with sin()
// on every call: milliseconds, several times per filter. The table depends only on the
// quality and the factor, so each (quality, factor) is designed once per process, kept
// unused as a prototype, and every converter starts as a copy of it: the same state as a
// freshly opened one, at the cost of copying the tables.
class ConverterPrototypes {
public:
    // A filter being created on another thread while the process exits must still find
    // its prototype open.
    static ConverterPrototypes& instance() {
        static COMMON::NeverDestroyed<ConverterPrototypes> prototypes;
        return *prototypes;
    }

    // A new converter in its opened state, or null when libresample cannot make one.
    void* open(int highQuality, double factor) {
        const void* prototype = nullptr;
        {
            const std::lock_guard<std::mutex> lock(mutex);
            const auto key = std::make_pair(highQuality, factor);
            const auto found = handles.find(key);
            if (found != handles.end()) {
                prototype = found->second;
            } else {
                void* opened = resample_open(highQuality, factor, factor);
                if (opened == nullptr) {
                    return nullptr;
                }
                handles.emplace(key, opened);
                prototype = opened;
            }
        }
        // A prototype is never processed nor closed: copying reads only.
        return resample_dup(prototype);
    }

    ConverterPrototypes(const ConverterPrototypes&) = delete;
    ConverterPrototypes& operator=(const ConverterPrototypes&) = delete;

private:
    friend class COMMON::NeverDestroyed<ConverterPrototypes>;
    ConverterPrototypes() = default;

    std::mutex mutex;
    std::map<std::pair<int, double>, void*> handles;
};

class ResamplerLibresample : public ResamplerInterface {
public:
    ResamplerLibresample(size_t inputRate, size_t outputRate, int highQuality)
        : factor(static_cast<double>(outputRate) / static_cast<double>(inputRate)),
          inputRate(static_cast<double>(inputRate)),
          outputRate(static_cast<double>(outputRate)),
          highQuality(highQuality) {
        handle = ConverterPrototypes::instance().open(highQuality, factor);
        if (handle == nullptr) {
            throw COMMON::TavikInvalidParameterException(
                "ResamplerInterface::getInstance: no converter for this rate ratio");
        }
    }

    ~ResamplerLibresample() override {
        if (handle != nullptr) {
            resample_close(handle);
        }
    }

    ResamplerLibresample(const ResamplerLibresample&) = delete;
    ResamplerLibresample& operator=(const ResamplerLibresample&) = delete;

    bool enabledResample() const override { return factor != 1.0; }

    bool reset() override {
        if (handle != nullptr) {
            resample_close(handle);
        }
        handle = ConverterPrototypes::instance().open(highQuality, factor);
        if (handle == nullptr) {
            throw COMMON::TavikRuntimeErrorException("ResamplerLibresample::reset: resample_open failed");
        }
        carried = 0;
        firstCall = true;
        buffer.clear();
        return true;
    }

    int resample(const std::vector<float>& in, std::vector<float>& out) override {
        if (factor == 1.0) {
            if (&in != &out) {
                out = in;
            }
            return static_cast<int>(out.size());
        }
        const size_t inLength = in.size();
        const size_t outCount = outputCount(inLength);
        if (inLength > static_cast<size_t>(INT_MAX) ||
            outCount > static_cast<size_t>(INT_MAX - margin)) {
            return 0;
        }

        // With a fractional count per frame the carry grows by the fraction on every
        // call; restart it from the newest sample before it can eat the margin.
        if (carried > margin / 2) {
            buffer[0] = buffer[static_cast<size_t>(carried) - 1];
            carried = 1;
        }

        buffer.resize(outCount + static_cast<size_t>(margin));

        const size_t carriedBefore = static_cast<size_t>(carried);
        const size_t produced =
            feed(in.data(), inLength, buffer.data() + carriedBefore, buffer.size() - carriedBefore);
        if (produced == 0) {
            return 0;
        }
        // Sized only now: in and out may be one vector.
        out.resize(outCount);

        size_t available = carriedBefore + produced;
        if (firstCall) {
            firstCall = false;
            // Right-align the first output: the leading zeros stand for the
            // converter's start-up delay; the newest sample is held back.
            if (produced <= outCount + 1) {
                const size_t pad = outCount + 1 - produced;
                std::memmove(buffer.data() + carriedBefore + pad, buffer.data() + carriedBefore,
                             produced * sizeof(float));
                std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(carriedBefore),
                          buffer.begin() + static_cast<std::ptrdiff_t>(carriedBefore + pad), 0.0f);
                available = carriedBefore + pad + produced;
            }
        }

        if (available >= outCount) {
            std::copy(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(outCount),
                      out.begin());
            const size_t rest = available - outCount;
            std::memmove(buffer.data(), buffer.data() + outCount, rest * sizeof(float));
            carried = static_cast<int32_t>(rest);
        } else {
            // The converter fell short: keep the frame length and the newest samples.
            const size_t shortfall = outCount - available;
            std::fill(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(shortfall), 0.0f);
            std::copy(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(available),
                      out.begin() + static_cast<std::ptrdiff_t>(shortfall));
            carried = 0;
        }
        return static_cast<int>(produced);
    }

    int resample(const float* in, size_t n, float* out, size_t m) override {
        if (in == nullptr || out == nullptr || n > static_cast<size_t>(INT_MAX)) {
            return 0;
        }
        return static_cast<int>(feed(in, n, out, m));
    }

    int getQuality(Quality quality) override { return getQualityAsInt(quality); }

private:
    // floor(outputRate / inputRate * length), exact for integral rates, so that
    // frame lengths built from the two frame sizes never come out one short.
    size_t outputCount(size_t length) const {
        const auto inputRateExact = static_cast<uint64_t>(inputRate);
        const auto outputRateExact = static_cast<uint64_t>(outputRate);
        if (length <= std::numeric_limits<uint64_t>::max() / outputRateExact) {
            return static_cast<size_t>(static_cast<uint64_t>(length) * outputRateExact /
                                       inputRateExact);
        }
        return static_cast<size_t>(factor * static_cast<double>(length));
    }

    // Runs the converter over the whole input; never offers it an empty output.
    size_t feed(const float* in, size_t n, float* out, size_t capacity) {
        size_t consumed = 0;
        size_t produced = 0;
        while (produced < capacity) {
            const size_t space = std::min(capacity - produced, static_cast<size_t>(INT_MAX));
            int used = 0;
            const int result = resample_process(
                handle, factor, const_cast<float*>(in) + consumed, static_cast<int>(n - consumed), 0,
                &used, out + produced, static_cast<int>(space));
            if (result < 0) {
                break;
            }
            consumed += static_cast<size_t>(std::max(used, 0));
            produced += static_cast<size_t>(result);
            // No output and no input taken: another call would do the same.
            if (result == 0 && (consumed >= n || used <= 0)) {
                break;
            }
        }
        return produced;
    }

    void* handle = nullptr;
    double factor;
    double inputRate;
    double outputRate;
    int32_t highQuality;
    int32_t margin = 1024;
    int32_t carried = 0;
    bool firstCall = true;
    std::vector<float> buffer;
};

}  // namespace

std::unique_ptr<ResamplerInterface> ResamplerInterface::getInstance(size_t inputRate,
                                                                    size_t outputRate,
                                                                    int /*channelCount*/,
                                                                    Quality quality) {
    const int highQuality = getQualityAsInt(quality);
    if (inputRate == 0 || outputRate == 0) {
        throw COMMON::TavikInvalidParameterException(
            "ResamplerInterface::getInstance: sample rates must be greater than 0");
    }
    return std::make_unique<ResamplerLibresample>(inputRate, outputRate, highQuality);
}

Resampler::Resampler(size_t inputRate, size_t outputRate, Channels channels, Quality quality) {
    if (inputRate == outputRate) {
        return;
    }
    if (channels != Mono && channels != Stereo) {
        throw COMMON::TavikInvalidParameterException("Invalid resampler channel selected");
    }
    if (quality > Q4) {
        throw COMMON::TavikInvalidParameterException("Invalid resampler quality selected");
    }
    converter = ResamplerInterface::getInstance(inputRate, outputRate, channels == Mono ? 1 : 2,
                                                static_cast<ResamplerInterface::Quality>(quality));
}

Resampler::~Resampler() = default;

std::vector<float> Resampler::resample(const std::vector<float>& in) {
    std::vector<float> out;
    resample(in, out);
    return out;
}

void Resampler::resample(const std::vector<float>& in, std::vector<float>& out) {
    if (!converter) {
        if (&in != &out) {
            out.assign(in.begin(), in.end());
        }
        return;
    }
    if (converter->resample(in, out) == 0) {
        throw COMMON::TavikRuntimeErrorException("Resampler::resample failed");
    }
}

}  // namespace DSP
}  // namespace MUREL
