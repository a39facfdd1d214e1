#pragma once

#include <complex>
#include <cstddef>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "murel_blas.h"
#include "murel_cyclic_block_data.h"
#include "murel_dsp_background_speaker_fix.h"
#include "murel_dsp_resampler.h"
#include "murel_executable_network.h"
#include "murel_fp_feature_front_end.h"
#include "murel_fp_hop_loop.h"
#include "murel_executable_network_configuration.h"
#include "murel_frame_callbacks.h"
#include "murel_nc_config_loader.h"
#include "murel_nv_stats_calculator.h"
#include "murel_ringtone_maincleaner.h"

namespace MUREL {
namespace Audio {
namespace NoiseCancellation {

// A frame configuration that asks for statistics, all else at its defaults.
inline PerFrameConfiguration frameWithStatistics() {
    PerFrameConfiguration c;
    c.skipPerFrameStats = false;
    return c;
}

// The native noise canceller. Each stream frame (float samples in the 16-bit scale, at the
// working rate) runs through a 50 % overlap STFT: per hop of `step` samples a window of
// 2 × step samples becomes log band energies, the noise network predicts one gain per band,
// and the shaped gains are applied to the spectrum before overlap-add resynthesis.
class MainCleaner {
public:
    MainCleaner(const Params& params, const NCConfiguration& configuration,
                const std::shared_ptr<INFER::ExecutableNetworkConfiguration>& nc,
                const std::shared_ptr<INFER::ExecutableNetworkConfiguration>& vad,
                const std::shared_ptr<INFER::ExecutableNetworkConfiguration>& csd);

    // frame holds the working-rate samples of one stream frame on entry and the cleaned,
    // delayed samples on return; the result is a copy of them.
    std::optional<std::vector<float>> cleanNoise(std::vector<float>& frame);
    // The same without the copy: the cleaned samples are left in frame.
    void cleanNoiseInPlace(std::vector<float>& frame);

    // Hops run by the last cleanNoise call (whatever the statistics flag).
    size_t lastHopCount() const { return hopsInLastCall; }

    // Called once per analysed hop with the network input (frameCount × F values; F zeros
    // for a frozen hop). Lets tools record exactly the features the network sees.
    using HopObserver = std::function<void(const std::vector<float>& networkInput, bool frozen)>;
    void setHopObserver(HopObserver observer) { hopObserver = std::move(observer); }

    // Written by the processor before every call.
    PerFrameConfigurationSupplier::value_type perFrameConfiguration = frameWithStatistics();
    std::unique_ptr<NvStats::NvStatsCalculator> statsCalculator;

private:
    // One call, top to bottom.
    void decideSkip(const std::vector<float>& frame);
    void pushInput(const std::vector<float>& frame, bool stats);
    void runHop(std::vector<float>& hop, bool stats);
    void finishStatistics(size_t hops);

    // One hop: features, network, gains, resynthesis.
    bool preProcess(const float* samples, std::vector<float>& features);
    bool infer(std::vector<float>& data);
    bool postProcess(std::vector<float>& data);
    void closedHop(std::vector<float>& hop, bool stats);

    // The stages of postProcess, in order.
    void expandGains(const std::vector<float>& bandGains, bool classify);
    void shapeGains(bool classify);
    void measureVoiceAndNoise(const std::vector<float>& hopGains);
    void resynthesize(const std::vector<float>& hopGains);
    void feedClassifier();

    void initVad(const NCConfiguration& configuration,
                 const std::shared_ptr<INFER::ExecutableNetworkConfiguration>& vad);
    void initCsd(const NCConfiguration& configuration,
                 const std::shared_ptr<INFER::ExecutableNetworkConfiguration>& csd);

    NCConfiguration configuration;
    Params params;
    size_t fftSize;
    size_t step;
    bool skipCurrentFrame = false;
    bool frozen = false;
    size_t hopsInLastCall = 0;
    HopObserver hopObserver;
    FpCommon::HopFifo inputFifo;
    FpCommon::HopFifo outputFifo;
    size_t resultSize;
    std::shared_ptr<BLAS::MurelBlas> blas;
    FpCommon::FeatureFrontEnd frontEnd;
    FpCommon::HopSynthesis synthesis;
    bool enThresholdEnabled;
    size_t filterRangeStart;
    size_t filterRangeEnd;
    std::shared_ptr<INFER::IExecutableNetwork> network;
    std::vector<int64_t> inputShape{1, 0};  // {1, feature count} for a dynamic input, reused from hop to hop
    int32_t coefficientNumber;
    float smoothCoef;
    DSP::BackgroundSpeakerFix backgroundSpeakerFix;
    std::vector<float> previousGains;
    std::unique_ptr<RingtoneDetection::MainCleaner> vadDetector;
    std::unique_ptr<DSP::Resampler> vadResampler;
    std::unique_ptr<Containers::CyclicBlockData> vadFifo;
    std::unique_ptr<RingtoneDetection::MainCleaner> csdDetector;
    std::unique_ptr<DSP::Resampler> csdResampler;
    std::vector<float> csdBuffer;
    std::vector<float> csdWindow;

    // Scratch buffers of the hop, sized once and reused.
    std::vector<float> gains;
    std::vector<float> mask;
    std::vector<std::complex<float>> maskedSpectrum;
    std::vector<float> resynthesis;
    std::vector<float> maskedNoise;  // the classifier's input: the hop's masked noise, resynthesised
    std::vector<float> resampled;
    std::vector<float> detectorScratch;
};

}  // namespace NoiseCancellation
}  // namespace Audio
}  // namespace MUREL
