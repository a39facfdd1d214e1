/*
 * Supplies a frame processor that the engine builds through its createFrameProcessor factory,
 * selected by overloading on FakeConfig. Each lifecycle call is written as "<name> <event>" into a
 * shared Journal, so tests can check which processors saw which calls and in what order. process
 * asks the supplier for per-frame settings, builds a result with fixed stats and the frame scaled
 * by the suppression level, and passes it to the handler. Either the supplier or the handler may
 * be absent. Flags in FakeConfig make construction or processing throw.
 */
#pragma once

// A frame processor that records what the engine does to it, built through
// the same factory mechanism as the real processors.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "murel_create_frame_processor.h"
#include "murel_frame_callbacks.h"
#include "murel_frameprocessor.h"
#include "murel_stream_descriptor.h"

namespace sdktest {

// Shared, thread-safe event journal.
class Journal {
public:
    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
    // The swap under the lock returns everything added since the last take and leaves the journal
    // empty. Each check therefore sees only new events.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> out;
        out.swap(events);
        return out;
    }

private:
    std::mutex mutex;
    std::vector<std::string> events;
};

struct FakeConfig {
    std::string name;
    std::shared_ptr<Journal> journal;
    bool failConstruction = false;
    bool failProcessing = false;
    // Receives the settings the engine hands to the factory.
    std::shared_ptr<MUREL::SdkConfig> seenSdkConfig;
};

template <typename T>
class FakeProcessor : public MUREL::FrameProcessorWithStreamDescriptor<T, MUREL::Audio::StreamDescriptor> {
public:
    using Supplier = MUREL::Audio::NoiseCancellation::PerFrameConfigurationSupplier;
    using Handler = MUREL::Audio::NoiseCancellation::ResultHandlerWithStats<T>;

    FakeProcessor(const MUREL::Audio::StreamDescriptor& descriptor, const FakeConfig& configuration,
                  std::shared_ptr<Supplier> frameSupplier, std::shared_ptr<Handler> frameHandler)
        : MUREL::FrameProcessorWithStreamDescriptor<T, MUREL::Audio::StreamDescriptor>(descriptor),
          config(configuration),
          supplier(std::move(frameSupplier)),
          handler(std::move(frameHandler)) {
        // Throwing here means the factory returns no processor, so nothing can be registered.
        if (config.failConstruction) {
            throw std::runtime_error("cannot build " + config.name);
        }
    }
    ~FakeProcessor() override { note("destroyed"); }

    void process(const std::vector<T>& frame) override {
        // The journal records the first sample cast to int, or 0 for an empty frame; a float 3.5
        // is logged as 3.
        note("process " + std::to_string(frame.empty() ? 0 : static_cast<int>(frame[0])));
        if (config.failProcessing) {
            throw std::runtime_error(config.name + " failed");
        }
        // Without a supplier, cfg keeps its value-initialised defaults.
        typename Supplier::value_type cfg{};
        if (supplier) {
            cfg = supplier->supply();
        }
        typename Handler::value_type result{};
        result.voiceStat = 7;
        // noiseStat is 9 unless skipPerFrameStats is set, so a test can see that the supplier's
        // flag reached the processor.
        result.noiseStat = static_cast<std::uint8_t>(cfg.skipPerFrameStats ? 0 : 9);
        result.csdClass = 2;
        result.talkTimeMs = 11;
        result.csdOffTimeMs = 12;
        // Scale by the level so a test can see what the supplier said.
        result.frame.resize(frame.size());
        for (std::size_t i = 0; i < frame.size(); ++i) {
            // Samples are scaled by suppressionLevel / 100 and cast back to T, which truncates for
            // integers: 100 at level 50 gives 50, and 8 at level 25 gives 2.
            result.frame[i] = static_cast<T>(frame[i] * cfg.suppressionLevel / 100.0f);
        }
        if (handler) {
            handler->handle(result);
        }
    }
    void flush() override { note("flush"); }
    void finalize() override { note("finalize"); }
    void updateStreamDescriptor(const MUREL::Audio::StreamDescriptor& d) override {
        note("update " + std::to_string(static_cast<unsigned>(d.rate)));
    }

private:
    void note(const std::string& what) {
        if (config.journal) {
            config.journal->add(config.name + " " + what);
        }
    }

    FakeConfig config;
    std::shared_ptr<Supplier> supplier;
    std::shared_ptr<Handler> handler;
};

}  // namespace sdktest

namespace MUREL {

template <typename T, typename SD>
std::shared_ptr<FrameProcessorWithStreamDescriptor<T, SD>> createFrameProcessor(
    const SdkConfig& sdkConfig, const SD& descriptor, const sdktest::FakeConfig& configuration,
    std::shared_ptr<Audio::NoiseCancellation::PerFrameConfigurationSupplier> supplier,
    std::shared_ptr<Audio::NoiseCancellation::ResultHandlerWithStats<T>> handler) {
    // The engine's settings are copied into the shared object the test supplied, so the test can
    // inspect them after the factory returns.
    if (configuration.seenSdkConfig) {
        *configuration.seenSdkConfig = sdkConfig;
    }
    return std::shared_ptr<FrameProcessorWithStreamDescriptor<T, SD>>(
        new sdktest::FakeProcessor<T>(descriptor, configuration, supplier, handler));
}

}  // namespace MUREL
