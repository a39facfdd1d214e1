// WebRTC noise suppression (audio-processing 0.3, level "very high") over raw mono
// 16-bit PCM, stdin to stdout. Usage: webrtc_ns RATE   (10 ms frames)
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: webrtc_ns RATE\n");
    return 2;
  }
  const int rate = std::atoi(argv[1]);
  std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
  apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kVeryHigh);
  apm->noise_suppression()->Enable(true);
  webrtc::AudioFrame frame;
  frame.sample_rate_hz_ = rate;
  frame.num_channels_ = 1;
  // Frames are 10 ms long, so a rate of 16000 gives 160 samples per frame.
  frame.samples_per_channel_ = rate / 100;
  // The loop stops at the first short read, so a trailing partial frame at the end of input is
  // never processed or written.
  while (std::fread(frame.data_, sizeof(int16_t), frame.samples_per_channel_, stdin) ==
         frame.samples_per_channel_) {
    // A nonzero result ends the run with status 1, after the frames before it have already been
    // written.
    if (apm->ProcessStream(&frame) != 0) {
      std::fprintf(stderr, "ProcessStream failed\n");
      return 1;
    }
    // ProcessStream rewrites frame.data_ in place, so the same buffer is written back out.
    std::fwrite(frame.data_, sizeof(int16_t), frame.samples_per_channel_, stdout);
  }
  return 0;
}
