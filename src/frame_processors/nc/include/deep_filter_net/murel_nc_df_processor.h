#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

#include "deep_filter_net/murel_nc_df_config_reader.h"
#include "deep_filter_net/murel_nc_df_postprocessor.h"
#include "deep_filter_net/murel_nc_df_preprocessor.h"
#include "murel_fp_hop_loop.h"
#include "murel_dsp_resampler.h"
#include "murel_executable_network.h"
#include "murel_frame_callbacks.h"
#include "murel_nc_processor.h"
#include "murel_nv_stats_calculator.h"
#include "murel_stream_descriptor.h"

namespace MUREL {
namespace Audio {
namespace NoiseCancellation {

struct DfNetworkOutput {
    std::vector<float> mask;                         // one gain per bin
    std::vector<std::complex<float>> coefficients;   // dfOrder x numFreqs, frame-major
};

// The deep-filter noise canceller: a streaming STFT canceller (two-hop Vorbis window,
// 50 % overlap) whose network returns, per hop, a gain per bin and complex filter
// coefficients for the low bins over the last dfOrder frames. Samples are floats in
// the 16-bit scale; input and output rates are the stream's.
//
// Network conventions, by position: input 0 the hop's log power (frameLength / 2 + 1
// floats), input 1 its normalised low bins (2 x ndDf floats, re/im interleaved),
// inputs 2.. recurrent state fed back from the output at the same position; output 0
// the mask, output 1 the coefficients (re/im interleaved). All float32, static shapes.
class DfProcessor {
public:
    // Throws the reader's exceptions, TavikInvalidConfigurationException for geometry
    // the stream cannot run (rates that differ, workingFrameSize != 2 x step, a working
    // frame without a stream delay), TavikModelLoadingException for a network that cannot be loaded
    // or does not follow the conventions above, and the pre/postprocessor's errors.
    DfProcessor(const StreamDescriptor& descriptor, const Configuration& configuration);
    ~DfProcessor();

    DfProcessor(const DfProcessor&) = delete;
    DfProcessor& operator=(const DfProcessor&) = delete;

    // One frame of inputFrameSize samples in, one out.
    std::vector<float> process(const std::vector<float>& frame, const PerFrameConfigurationSupplier::value_type& cfg);
    // Same into the caller's buffer: allocation-free once it has its length.
    void process(const std::vector<float>& frame, const PerFrameConfigurationSupplier::value_type& cfg,
                 std::vector<float>& out);

    // One network evaluation. The result lives until the next call.
    const DfNetworkOutput& infer(const std::vector<float>& logPower, const std::vector<float>& lowBins);

    const NvStats::NvStatsRecord& getStats() const { return statsCalculator->getStats(); }

    // Working-rate samples by which the output trails the input (FpCommon::streamDelay).
    size_t getDelaySize() const { return delaySize; }
    size_t getInputFrameSize() const { return inputFrameSize; }

private:
    std::shared_ptr<INFER::ExecutableNetworkConfiguration> readAndInitParams();
    void initProcessor(const StreamDescriptor& descriptor);
    void initInferEngine(const std::shared_ptr<INFER::ExecutableNetworkConfiguration>& inferenceConfiguration);
    void validateNetwork();

    // One call, top to bottom.
    void pushInput(const std::vector<float>& frame);
    void startStatistics(bool stats);
    void runHop(const PerFrameConfigurationSupplier::value_type& cfg, bool stats);
    void takeResult(bool stats);
    void finishStatistics(bool publish);

    // One hop: analysis and features, network (infer), gains and filter, synthesis.
    void analyse();
    void filter(const PerFrameConfigurationSupplier::value_type& cfg, bool stats);
    void addToOutput(bool stats);
    void measureVoiceAndNoise();

    // Kept as given; the model image it points to is only read during construction.
    Configuration configuration;
    DfPreprocessorParams preprocessorParams;
    DfPostprocessorParams postprocessorParams;
    size_t inputSampleRate = 0;
    size_t inputFrameDuration = 0;
    size_t inputFrameSize = 0;
    size_t outputSampleRate = 0;
    size_t workingSampleRate = 0;
    size_t workingFrameDuration = 0;
    size_t workingFrameSize = 0;
    size_t workingInputFrameSize = 0;
    size_t step = 0;
    size_t delaySize = 0;
    std::unique_ptr<DfPreprocessor> preprocessor;
    std::unique_ptr<DfPostprocessor> postprocessor;
    std::unique_ptr<DSP::Resampler> inputResampler;
    std::unique_ptr<DSP::Resampler> outputResampler;
    std::unique_ptr<FpCommon::HopFifo> inputFifo;
    std::unique_ptr<FpCommon::HopFifo> outputFifo;
    // The overlap-add of the fully suppressed hops, for the statistics.
    std::unique_ptr<FpCommon::HopFifo> energyFifo;
    std::shared_ptr<INFER::IExecutableNetwork> network;
    std::shared_ptr<NvStats::NvStatsCalculator> statsCalculator;
    bool firstEvaluation = true;
    // False once a frame has skipped the statistics: the energy FIFO then no longer
    // holds as many samples as the output FIFO and is realigned before it is used.
    bool energyFifoAligned = true;

    // Per-frame buffers, sized at construction.
    std::vector<float> resampled;
    std::vector<float> window;
    std::vector<float> extracted;
    DfFeatures features;
    DfNetworkOutput networkOutput;
    DfPostprocessorOutput postprocessed;
};

}  // namespace NoiseCancellation
}  // namespace Audio
}  // namespace MUREL
