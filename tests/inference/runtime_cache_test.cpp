/*
 * Tests for the runtime cache that createExecNetworkAndRuntime uses. Networks loaded for the same
 * file uid and device share one runtime object, but each network keeps its own state. The cache
 * holds runtimes weakly: a runtime dies with its last network, and the next load builds a new one
 * in the same entry. A cached runtime of another class reaches the requesting network as null, and
 * TestNetwork's constructor turns that null into an exception. The last tests race many loads, and
 * many loads against releases, on one cache from several threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "exec_network_and_runtime_creator.h"
#include "murel_assert.h"
#include "murel_exceptions.h"
#include "weight.h"

namespace MUREL {
namespace INFER {
namespace {

// Counts CountingRuntime constructions across every test in the process, so tests read it before
// and after and compare the difference, never the absolute value.
std::atomic<int> runtimesBuilt{0};

class CountingRuntime : public IExecutableNetworkRuntime {
public:
    // The weight pointer is kept so a test can see which load's weight the shared runtime was
    // built with.
    explicit CountingRuntime(const Weight* weight) : weight(weight) { ++runtimesBuilt; }
    const Weight* weight;
};

class OtherRuntime : public IExecutableNetworkRuntime {
public:
    // Built from the configuration rather than a weight, and keeps the thread count so a test can
    // show that this constructor ran.
    explicit OtherRuntime(const ExecutableNetworkConfiguration& configuration) : threads(configuration.threadCount) {}
    int threads;
};

// Keeps a per-stream accumulator to show that networks sharing a runtime keep
// separate state.
template <typename Runtime>
class TestNetwork : public IExecutableNetwork {
public:
    explicit TestNetwork(const std::shared_ptr<Runtime>& runtime) : runtime(runtime) {
        // A null runtime is how a cache entry of another runtime class shows up here, so throwing
        // makes that case visible to the test.
        if (!runtime) {
            throw COMMON::TavikRuntimeErrorException("TestNetwork: runtime is null");
        }
    }
    // Inputs and outputs are the same vector, because these networks never move data.
    std::vector<Tensor>& getInputs() override { return tensors; }
    std::vector<Tensor>& getOutputs() override { return tensors; }
    void reshapeTensor(const Tensor&, const std::vector<int64_t>&) override {}
    // state counts evaluate calls, so two networks on one runtime can be checked for separate
    // state.
    void evaluate() override { ++state; }
    void reset() override { state = 0; }

    std::shared_ptr<Runtime> runtime;
    std::vector<Tensor> tensors;
    int state = 0;
};

using CountingNetwork = TestNetwork<CountingRuntime>;
using OtherNetwork = TestNetwork<OtherRuntime>;

ExecutableNetworkConfiguration configurationFor(const std::string& fileUid, InferDevice device = InferDevice::CPU) {
    ExecutableNetworkConfiguration configuration;
    configuration.fileUid = fileUid;
    configuration.device = device;
    return configuration;
}

// Passes true as the third template argument and an optional weight; the counting tests all load
// through this one call.
std::shared_ptr<CountingNetwork> load(const ExecutableNetworkConfiguration& configuration, RuntimeCache& cache,
                                      const Weight* weight = nullptr) {
    return createExecNetworkAndRuntime<CountingNetwork, CountingRuntime, true>(configuration, weight, cache);
}

TEST(RuntimeCacheTest, NetworksOfOneModelShareTheRuntimeAndKeepTheirOwnState) {
    RuntimeCache cache;
    Weight weight;
    const int before = runtimesBuilt;
    const auto first = load(configurationFor("model"), cache, &weight);
    // The second load passes no weight yet gets the first runtime, which still points at the first
    // load's weight, because the runtime is reused rather than rebuilt.
    const auto second = load(configurationFor("model"), cache, nullptr);
    EXPECT_EQ(runtimesBuilt - before, 1);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->runtime, second->runtime);
    EXPECT_EQ(first->runtime->weight, &weight);

    first->evaluate();
    first->evaluate();
    EXPECT_EQ(first->state, 2);
    EXPECT_EQ(second->state, 0);
}

// Same file on two devices, plus a second file on one device, gives three entries, so both the uid
// and the device are part of the key.
TEST(RuntimeCacheTest, KeyIsFileAndDevice) {
    RuntimeCache cache;
    const auto cpu = load(configurationFor("model", InferDevice::CPU), cache);
    const auto all = load(configurationFor("model", InferDevice::ALL), cache);
    const auto other = load(configurationFor("model2", InferDevice::CPU), cache);
    EXPECT_NE(cpu->runtime, all->runtime);
    EXPECT_NE(cpu->runtime, other->runtime);
    EXPECT_EQ(cache.size(), 3u);
}

TEST(RuntimeCacheTest, ARuntimeDiesWithItsLastNetworkAndIsRebuilt) {
    RuntimeCache cache;
    const auto configuration = configurationFor("model");
    auto network = load(configuration, cache);
    std::weak_ptr<CountingRuntime> firstRuntime = network->runtime;
    network.reset();
    EXPECT_TRUE(firstRuntime.expired());
    // The entry stays in the cache after its runtime expires, and the next load replaces it, so
    // the size stays at 1.
    EXPECT_EQ(cache.size(), 1u);  // the dead entry stays until it is replaced

    const int before = runtimesBuilt;
    network = load(configuration, cache);
    EXPECT_EQ(runtimesBuilt - before, 1);
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(load(configuration, cache)->runtime, network->runtime);
}

TEST(RuntimeCacheTest, RuntimeOfAnotherClassReachesTheNetworkAsNull) {
    RuntimeCache cache;
    auto configuration = configurationFor("model");
    configuration.threadCount = 3;
    // Stores an OtherRuntime under key "model"/CPU, and the CountingNetwork load below then finds
    // that entry.
    const auto onnxLike =
        createExecNetworkAndRuntime<OtherNetwork, OtherRuntime, false>(configuration, nullptr, cache);
    EXPECT_EQ(onnxLike->runtime->threads, 3);
    EXPECT_THROW(load(configuration, cache), COMMON::TavikRuntimeErrorException);
}

TEST(RuntimeCacheTest, CacheKeepsTheFirstValue) {
    ExecNetworkCache<std::shared_ptr<int>> cache;
    const ExecNetworkCacheKey key(configurationFor("k"));
    const auto first = std::make_shared<int>(1);
    // addToCache returns the value that ends up cached, which is the first one given for the key;
    // a later value for the same key is discarded.
    EXPECT_EQ(cache.addToCache(key, first), first);
    EXPECT_EQ(cache.addToCache(key, std::make_shared<int>(2)), first);
    EXPECT_EQ(cache.lookUp(key), first);
    cache.removeFromCache(key);
    // Removing an absent key a second time is expected not to throw.
    cache.removeFromCache(key);
    EXPECT_EQ(cache.lookUp(key), nullptr);

    // Equal texts of different devices, and texts that differ only after an embedded
    // zero byte, are different keys.
    EXPECT_FALSE(ExecNetworkCacheKey(configurationFor("k", InferDevice::CPU)) ==
                 ExecNetworkCacheKey(configurationFor("k", InferDevice::GPU_CPU)));
    // The texts are built with an explicit length of 3 so the zero byte stays in the string, and
    // the keys must compare the whole string, not stop at the zero.
    EXPECT_FALSE(ExecNetworkCacheKey(configurationFor(std::string("a\0b", 3))) ==
                 ExecNetworkCacheKey(configurationFor(std::string("a\0c", 3))));
}

TEST(RuntimeCacheConcurrencyTest, ConcurrentLoadsShareOneRuntime) {
    RuntimeCache cache;
    const auto configuration = configurationFor("shared");
    constexpr int kThreads = 8;
    std::vector<std::shared_ptr<CountingNetwork>> networks(kThreads);
    std::vector<std::thread> threads;
    // All threads spin until go is set, so the eight loads start together and contend for the same
    // empty entry.
    std::atomic<bool> go{false};
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&, i] {
            while (!go) {
                std::this_thread::yield();
            }
            networks[i] = load(configuration, cache);
            networks[i]->evaluate();
        });
    }
    go = true;
    for (auto& t : threads) {
        t.join();
    }
    for (const auto& network : networks) {
        ASSERT_NE(network, nullptr);
        EXPECT_EQ(network->runtime, networks[0]->runtime);
        // A state of 1 on each network shows every thread's evaluate reached its own network only.
        EXPECT_EQ(network->state, 1);
    }
}

// Networks come and go while others load: a load never hands out a dead runtime.
TEST(RuntimeCacheConcurrencyTest, LoadsRaceWithReleases) {
    RuntimeCache cache;
    const auto configuration = configurationFor("churn");
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                try {
                    // The network dies at the end of each round, so its runtime can expire while
                    // another thread is loading the same key.
                    auto network = load(configuration, cache);
                    if (!network->runtime) {
                        ++failures;
                    }
                } catch (...) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace INFER
}  // namespace MUREL
