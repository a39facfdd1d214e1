#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "murel_inference_engine.h"
#include "onnx_test_support.h"

namespace MUREL {
namespace INFER {
namespace {

using onnx_test::expected;
using onnx_test::onnxConfiguration;

// Threads of this process right now, as the kernel lists them.
int processThreadCount() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return -1;
    }
    int count = 0;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') {
            ++count;
        }
    }
    closedir(tasks);
    return count;
}

// Runs the recurrent fixture from a zero state; false on the first output off torch's.
bool runRecurrentSequence(IExecutableNetwork& network) {
    auto& inputs = network.getInputs();
    auto& outputs = network.getOutputs();
    std::memset(inputs[1].data, 0, 16 * sizeof(float));
    for (const auto& step : expected()["recurrent"]) {
        auto* input = static_cast<float*>(inputs[0].data);
        for (size_t i = 0; i < step["input"].size(); ++i) {
            input[i] = step["input"][i].get<float>();
        }
        network.evaluate();
        const auto* output = static_cast<const float*>(outputs[0].data);
        for (size_t i = 0; i < step["output"].size(); ++i) {
            if (std::fabs(output[i] - step["output"][i].get<float>()) > 1e-5f) {
                return false;
            }
        }
        std::memcpy(inputs[1].data, outputs[1].data, 16 * sizeof(float));
    }
    return true;
}

TEST(OnnxConcurrencyTest, NetworksOnOneSessionRunFromSeveralThreads) {
    constexpr int kThreads = 4;
    constexpr int kRepeats = 25;
    const auto configuration = onnxConfiguration("recurrent.onnx", "onnx-concurrency");
    // The session is built here; the threads then build their networks on it at
    // once. (Two sessions built at once are ONNX Runtime's own business, and its
    // uninstrumented hand-offs would only show as noise here.)
    const auto first = InferenceEngine::getInstance().loadNetwork(configuration);
    std::vector<std::shared_ptr<IExecutableNetwork>> networks(kThreads);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            networks[t] = InferenceEngine::getInstance().loadNetwork(configuration);
            for (int r = 0; r < kRepeats; ++r) {
                if (!runRecurrentSequence(*networks[t])) {
                    ++failures;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(runRecurrentSequence(*first));
}

TEST(OnnxThreadsTest, OnlyConfigurationsAskingForMoreThreadsStartAny) {
    // ThreadSanitizer starts a helper thread of its own with the process's first
    // new thread: let that happen before counting.
    std::thread([] {}).join();
    const int before = processThreadCount();
    ASSERT_GT(before, 0);
    {
        // 0 is what a reader that never sets the count leaves; negative counts mean one too.
        std::vector<std::shared_ptr<IExecutableNetwork>> networks;
        for (const int32_t threads : {0, 1, -3}) {
            networks.push_back(InferenceEngine::getInstance().loadNetwork(
                onnxConfiguration("recurrent.onnx", "onnx-threads-" + std::to_string(threads), threads)));
            EXPECT_TRUE(runRecurrentSequence(*networks.back())) << threads;
        }
        EXPECT_EQ(processThreadCount(), before) << "a one-thread session started threads";
    }
    {
        // Four intra-op threads: the caller and three workers.
        const auto network = InferenceEngine::getInstance().loadNetwork(
            onnxConfiguration("recurrent.onnx", "onnx-threads-4", 4));
        EXPECT_TRUE(runRecurrentSequence(*network));
        EXPECT_EQ(processThreadCount(), before + 3);
    }
    EXPECT_EQ(processThreadCount(), before) << "the pool's threads outlived their session";
}

}  // namespace
}  // namespace INFER
}  // namespace MUREL
