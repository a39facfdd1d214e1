#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "murel_sdk.h"
#include "fake_processor.h"

namespace {

using MUREL::SDK;
using MUREL::Audio::FrameDuration;
using MUREL::Audio::SamplingRate;
using MUREL::Audio::StreamDescriptor;
using Supplier = MUREL::Audio::NoiseCancellation::PerFrameConfigurationSupplier;
using Handler16 = MUREL::Audio::NoiseCancellation::ResultHandlerWithStats<int16_t>;

// Sessions on other streams come and go while one stream is being pushed:
// the registry's lock must keep them apart without touching the frame path.
TEST(SdkConcurrency, RegistryChangesWhileAnotherStreamIsPushed) {
    SDK sdk;
    const StreamDescriptor d{FrameDuration::Ms10, SamplingRate::Hz16000};
    auto pushed = sdk.createStream<int16_t>(d);

    std::atomic<int> frames{0};
    auto count = [&frames](Handler16::value_type&) { frames.fetch_add(1, std::memory_order_relaxed); };
    std::shared_ptr<Handler16> handler(
        new MUREL::InheritedLambdaForHandler<Handler16, Handler16::value_type&, decltype(count)>(count));
    sdktest::FakeConfig quiet;
    quiet.name = "p";
    const long long id = sdk.createProcessor(pushed, quiet, std::shared_ptr<Supplier>(), handler);
    sdk.enableProcessor(pushed, id);

    constexpr int kWorkers = 4;
    constexpr int kRounds = 200;
    std::atomic<bool> stop{false};
    std::thread pusher([&] {
        const std::vector<int16_t> frame(160, 3);
        // Keep pushing at least a while even if the workers finish first.
        for (int pushes = 0; !stop.load() || pushes < 1000; ++pushes) {
            pushed.pushFrame(frame);
        }
    });

    // Two workers per stream, so registrations also meet on one list.
    std::vector<SDK::Stream<int16_t, StreamDescriptor>> shared;
    shared.push_back(sdk.createStream<int16_t>(d));
    std::vector<std::thread> workers;
    std::atomic<int> failures{0};
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            // Odd workers create their stream while the others already run.
            auto own = (w % 2 == 0) ? shared[0] : sdk.createStream<int16_t>(d);
            for (int r = 0; r < kRounds; ++r) {
                const long long p = sdk.createProcessor(own, quiet, std::shared_ptr<Supplier>(), std::shared_ptr<Handler16>());
                sdk.enableProcessor(own, p);
                sdk.disableProcessor(own, p);
                sdk.destroyProcessor(own, p);
                try {
                    sdk.destroyProcessor(own, p);
                    failures.fetch_add(1);
                } catch (const MUREL::COMMON::TavikException&) {
                }
            }
        });
    }
    for (auto& t : workers) {
        t.join();
    }
    stop.store(true);
    pusher.join();

    EXPECT_EQ(0, failures.load());
    EXPECT_GE(frames.load(), 1000);
    EXPECT_EQ(2u + kWorkers / 2, sdk.streamCount());
    sdk.finalize();
    EXPECT_EQ(0u, sdk.streamCount());
}

}  // namespace
