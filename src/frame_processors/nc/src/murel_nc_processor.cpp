/*
 * Builds and runs one noise canceller for a stream of int16 or float frames. At construction it
 * picks, from a flag in the model's main configuration, either a deep-filter canceller or a
 * pipeline of preparer, main cleaner and finalizer. Each call to process first takes the frame's
 * settings from the optional supplier. It then either hands the frame to the deep-filter path, or
 * checks its length, converts it to the working rate, cleans it in place and converts it to the
 * output rate. The cleaned frame goes into the reused result member, whose statistics are either
 * filled from the active canceller or reset to defaults, and the result goes to the optional
 * handler.
 */
#include "murel_nc_processor.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <type_traits>
#include <string>

#include "deep_filter_net/murel_nc_df_processor.h"
#include "murel_exceptions.h"
#include "murel_oxu_blob_loader.h"
#include "murel_oxu_config_reader.h"

namespace MUREL {
namespace Audio {
namespace NoiseCancellation {

namespace {

// True only when an in-memory image with a nonzero size was given; otherwise the model is read
// from the path.
bool fromImage(const Configuration& c) { return c.modelImage != nullptr && c.modelImageSize != 0; }

// Only the two JSON documents are parsed: the flag lives in the main configuration.
bool isDeepFilterNet(const Configuration& configuration) {
    // The loader and reader are built outside the try below, so a model that cannot be opened
    // propagates its exception instead of selecting the classic canceller.
    std::unique_ptr<OxuReader::OxuBlobLoader> loader =
        fromImage(configuration)
            ? std::make_unique<OxuReader::OxuBlobLoader>(configuration.modelImage,
                                                         configuration.modelImageSize, false)
            : std::make_unique<OxuReader::OxuBlobLoader>(configuration.modelPath, false);
    OxuReader::OxuConfigReader reader(loader->getMainConfig());
    try {
        // Any std::exception here, such as a missing key or a non-boolean value, selects the
        // classic canceller.
        return reader.getFrameProcessorConfig().at("isDeepFilterNet").get<bool>();
    } catch (const std::exception&) {
        return false;
    }
}

// Fills the statistics fields of a result from the canceller's record.
template <typename V>
void fillStats(V& value, const NvStats::NvStatsRecord& s) {
    // The record's values are truncated toward zero before being narrowed to a byte.
    value.voiceStat = static_cast<uint8_t>(static_cast<int>(s.voice));
    value.noiseStat = static_cast<uint8_t>(static_cast<int>(s.noise));
    const double p = s.csdProbability;
    // Above 0.5 gives 1, above -1.0 up to 0.5 gives 2, and -1.0 or below gives 0; for example, 0.3
    // gives 2 and -1.0 gives 0.
    value.csdClass = p > 0.5 ? 1 : (p > -1.0 ? 2 : 0);
    const auto& session = s.sessionStats;
    value.talkTimeMs = session.talkTimeMs;
    // The four buckets are copied in enum order; at throws std::out_of_range if the session map
    // lacks a key.
    for (uint32_t k = 0; k < 4; ++k) {
        value.noiseIntensityTimeMs[k] = session.noiseIntensityTimeMs.at(
            static_cast<NvStats::NoiseVoiceStats::NoiseIntensity>(k));
    }
    value.csdPositiveTimeMs = session.csdPositiveTimeMs;
    value.csdNegativeTimeMs = session.csdNegativeTimeMs;
    value.csdOffTimeMs = session.csdOffTimeMs;
}

}  // namespace

template <typename T, typename RH>
Processor<T, RH>::Processor(const StreamDescriptor& descriptor, const Configuration& configuration,
                            std::shared_ptr<PerFrameConfigurationSupplier> supplier_,
                            std::shared_ptr<RH> handler_)
    : FrameProcessorWithStreamDescriptor<T, StreamDescriptor>(descriptor),
      handler(std::move(handler_)),
      supplier(std::move(supplier_)) {
    // On the deep-filter path the constructor returns early, so cleaner, preparer, finalizer and
    // params stay unset, and process must route every frame to processDeepFilter.
    deepFilter = isDeepFilterNet(configuration);
    if (deepFilter) {
        dfProcessor = std::make_unique<DfProcessor>(descriptor, configuration);
        return;
    }

    std::unique_ptr<NcConfigLoader> loader =
        fromImage(configuration)
            ? std::make_unique<NcConfigLoader>(configuration.modelImage, configuration.modelImageSize)
            : std::make_unique<NcConfigLoader>(configuration.modelPath);
    loader->read();
    const NCConfiguration& nc = loader->getNcConfig();

    const size_t d = static_cast<size_t>(descriptor.duration);
    const size_t r = static_cast<size_t>(descriptor.rate);
    // These values are checked before the size_t casts below, since a negative int converted to
    // size_t becomes a huge value.
    if (nc.workingSampleRate <= 0 || nc.workingFrameDuration <= 0 || configuration.outputSampleRate <= 0) {
        throw COMMON::TavikInvalidConfigurationException(
            "Processor::Processor: working and output rates must be positive.");
    }
    const size_t w = static_cast<size_t>(nc.workingSampleRate);
    const size_t wd = static_cast<size_t>(nc.workingFrameDuration);
    const size_t o = static_cast<size_t>(configuration.outputSampleRate);
    params.inputSampleRate = r;
    // Input and output frames share the stream duration d but use their own rates;
    // workingInputFrameSize is d at the working rate, which the preparer produces and the
    // finalizer consumes, and it can differ from the model's workingFrameSize.
    params.inputFrameSize = FpCommon::getSampleCount(d, r);
    params.inputFrameDuration = d;
    params.workingSampleRate = w;
    params.workingFrameSize = FpCommon::getSampleCount(wd, w);
    params.workingFrameDuration = wd;
    params.outputSampleRate = o;
    params.outputFrameSize = FpCommon::getSampleCount(d, o);
    params.outputFrameDuration = d;
    params.workingInputFrameSize = FpCommon::getSampleCount(d, w);
    // An unknown pair (0) is left for the canceller to refuse.
    params.delaySize = FpCommon::streamDelay(d, wd, w, nc.step > 0 ? static_cast<size_t>(nc.step) : 0);

    cleaner = std::make_unique<MainCleaner>(params, nc, loader->getNcInferConfig(), loader->getVadInferConfig(),
                                            loader->getCsdInferConfig());
    preparer = std::make_unique<FpCommon::AudioPreparer<std::vector<T>>>(
        params.inputFrameSize, params.workingInputFrameSize, DSP::Resampler::Mono, DSP::Resampler::Q2);
    finalizer = std::make_unique<FpCommon::AudioFinalizer<std::vector<T>>>(
        params.workingInputFrameSize, params.outputFrameSize, DSP::Resampler::Mono, DSP::Resampler::Q2);
}

template <typename T, typename RH>
Processor<T, RH>::~Processor() {
    dfProcessor.reset();
    finalizer.reset();
    preparer.reset();
    cleaner.reset();
    supplier.reset();
    handler.reset();
}

template <typename T, typename RH>
void Processor<T, RH>::process(const std::vector<T>& frame) {
    PerFrameConfigurationSupplier::value_type cfg;  // level 100, no statistics
    if (supplier) {
        // The supplier is queried once per frame, before the mode branch, so both canceller paths
        // see the same settings.
        cfg = supplier->supply();
    }
    if (deepFilter) {
        processDeepFilter(frame, cfg);
        return;
    }
    // Only the classic path checks the length here, because the preparer is sized for exactly
    // inputFrameSize samples.
    if (frame.size() != params.inputFrameSize) {
        throw COMMON::TavikInvalidParameterException(
            "ERROR input dataSize or output dataSize is wrong \n input size must be " +
            std::to_string(params.inputFrameSize));
    }
    // The settings are stored on the cleaner before cleaning, so this frame's suppression level
    // and flags apply to this frame.
    cleaner->perFrameConfiguration = cfg;
    if constexpr (std::is_floating_point_v<T>) {
        // The float preparer scales after its rate converter: the frame stays in the unit scale.
        FpCommon::sanitizeStreamFrame(frame, 1.0f, sanitized);
        preparer->process(sanitized, samples);
    } else {
        preparer->process(frame, samples);
    }
    cleaner->cleanNoiseInPlace(samples);
    finalizer->process(samples, result.frame);
    // The result is reset to a default value so that statistics from an earlier frame do not
    // remain in it, and the freshly cleaned frame is then moved back in.
    if (cfg.skipPerFrameStats) {
        std::vector<T> cleanedFrame = std::move(result.frame);
        result = typename RH::value_type{};
        result.frame = std::move(cleanedFrame);
    } else {
        fillStats(result, cleaner->statsCalculator->getStats());
    }
    if (handler) {
        handler->handle(result);
    }
}

template <typename T, typename RH>
void Processor<T, RH>::processDeepFilter(const std::vector<T>& frame,
                                         const PerFrameConfigurationSupplier::value_type& cfg) {
    // The canceller checks the frame length itself and converts the rate, so the frame goes
    // in at the stream's rate, in the 16-bit scale.
    if constexpr (std::is_floating_point_v<T>) {
        FpCommon::sanitizeStreamFrame(frame, FpCommon::kUnitToSampleScale, samples);
    } else {
        samples.assign(frame.begin(), frame.end());
    }
    // The output length comes from the canceller, and result.frame is resized to match it.
    dfProcessor->process(samples, cfg, dfCleaned);
    result.frame.resize(dfCleaned.size());
    for (size_t i = 0; i < dfCleaned.size(); ++i) {
        const float v = dfCleaned[i];
        if constexpr (std::is_floating_point_v<T>) {
            // Scales the output back to the unit range and clamps it to [-1, 1].
            result.frame[i] = static_cast<T>(std::clamp(v * FpCommon::kSampleToUnitScale, -1.0f, 1.0f));
        } else {
            // Clamped, then truncated toward zero; a NaN from the network becomes silence.
            result.frame[i] = FpCommon::sampleToInt16(v);
        }
    }
    if (cfg.skipPerFrameStats) {
        std::vector<T> cleanedFrame = std::move(result.frame);
        result = typename RH::value_type{};
        result.frame = std::move(cleanedFrame);
    } else {
        fillStats(result, dfProcessor->getStats());
    }
    if (handler) {
        handler->handle(result);
    }
}

// Only these two sample types are instantiated here; other combinations of T and RH have no
// definitions to link against.
template class Processor<int16_t, ResultHandlerWithStats<int16_t>>;
template class Processor<float, ResultHandlerWithStats<float>>;

}  // namespace NoiseCancellation
}  // namespace Audio
}  // namespace MUREL
