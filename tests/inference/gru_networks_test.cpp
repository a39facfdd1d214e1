// What the six GRU network classes share, one table row per class: reference frames,
// version texts through the engine, shared runtimes across streams and threads, and
// the weight files their runtimes refuse.

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "exec_network_cache.h"
#include "gru_executable_network_factory.h"
#include "gru_layer_norm_executable_network.h"
#include "gru_mini_executable_network.h"
#include "gru_mini_lora_executable_network.h"
#include "gru_modify_executable_network.h"
#include "gru_modify_vad_executable_network.h"
#include "gru_network_test_helpers.h"
#include "gru_network_type.h"
#include "gru_sep_dense_executable_network.h"
#include "gru_test_helpers.h"
#include "murel_assert.h"
#include "murel_exceptions.h"
#include "murel_inference_engine.h"
#include "support/expect_throws.h"
#include "weight_file_builder.h"

namespace MUREL {
namespace INFER {
namespace testing {
namespace {

using GRU::NetworkType;
using murel_test::expectThrowsWith;

// What a NetworkClass row builds: the network, and the state length its runtime reports, used to
// size state reads and to check against the reference frames.
struct Built {
    std::shared_ptr<IExecutableNetwork> network;
    size_t stateSize;
};

// Builds the runtime for the weight first, then wraps it in the network, so the network holds a
// shared pointer to the runtime.
template <typename Network, typename Runtime>
Built build(const Weight* weight) {
    auto runtime = std::make_shared<Runtime>(weight);
    // The two runtime families name their state-length getter differently; if constexpr picks the
    // call at compile time, so the branch not taken is never instantiated for a runtime that lacks
    // that getter.
    if constexpr (std::is_base_of_v<GRU::GruExecutableNetworkRuntime, Runtime>) {
        return {std::make_shared<Network>(runtime), runtime->GetStateSize()};
    } else {
        return {std::make_shared<Network>(runtime), runtime->stateSize()};
    }
}

// The matrix-based networks show their state in the "State" tensor; the mini networks
// keep it in front of the features in their cell input.
std::vector<float> stateTensor(IExecutableNetwork& network, size_t) { return stateTensorOf(network); }

// After each frame of a network whose input is reshaped: "Input" is dynamic again and
// "Output" has the frame's length.
void reshapedTensorsAfterFrame(IExecutableNetwork& network, const ReferenceFrame& frame) {
    // A width of -1 marks the input dynamic again after evaluation, so each frame's reshape starts
    // from the same declared shape.
    EXPECT_EQ(network.getInputs()[0].info.shape, (std::vector<int64_t>{1, -1}));
    // The output's width follows the frame's output length, e.g. a 2-value reference output gives
    // shape {1, 2}.
    EXPECT_EQ(network.getOutputs()[0].info.shape,
              (std::vector<int64_t>{1, static_cast<int64_t>(frame.output.size())}));
}

// The voice-activity network: the caller writes 244 features without reshaping and
// reads one raw float, which the network leaves at the start of its input buffer.
void vadTensorsAfterFrame(IExecutableNetwork& network, const ReferenceFrame& frame) {
    EXPECT_EQ(frame.features.size(), kVadFeatures);
    const Tensor& in = network.getInputs()[0];
    const Tensor& out = network.getOutputs()[0];
    EXPECT_EQ(in.info.shape, (std::vector<int64_t>{1, static_cast<int64_t>(kVadFeatures)}));
    EXPECT_EQ(out.info.shape, (std::vector<int64_t>{1}));
    // The output tensor points into the input buffer, so reading "Output" reads the first float
    // the network wrote there.
    EXPECT_EQ(out.data, in.data);
    const auto* values = static_cast<const float*>(in.data);
    // Floats 1 through 243 of the 244-float buffer must be zero after the frame, so only index 0
    // holds a value once evaluation ends.
    EXPECT_THAT(std::vector<float>(values + 1, values + kVadFeatures), ::testing::Each(0.0f));
}

template <typename Network>
bool is(const IExecutableNetwork* network) {
    return dynamic_cast<const Network*>(network) != nullptr;
}

// One row per network class, holding everything the shared tests need: which version and type it
// answers to, which reference runs to replay, how to build it, feed it and read its state, and
// which extra checks follow a frame.
struct NetworkClass {
    const char* version;
    NetworkType type;
    // Reference runs in tests/inference/data; the first is the "_small" one.
    std::vector<std::string> stems;
    Built (*make)(const Weight*);
    std::vector<float> (*feed)(IExecutableNetwork&, const std::vector<float>&);
    // Reads the current state; stateSize is the length reported by the runtime, which the mini
    // readers need to cut the state from the cell input.
    std::vector<float> (*state)(IExecutableNetwork&, size_t stateSize);
    void (*afterFrame)(IExecutableNetwork&, const ReferenceFrame&);  // null: nothing more
    bool resets;  // reset() starts over; the others refuse it
    bool (*isClass)(const IExecutableNetwork*);
};

// "one_block" files have a single residual block, whose maps read the state and the
// features, and a state of the gates' width.
const NetworkClass kNetworks[] = {
    {"ZNR_0.0.1", NetworkType::Mini, {"gru_mini_small"},
     build<GRU::GruMiniExecutableNetwork, GRU::MINI::GruMiniExecutableNetworkRuntime>, feedFixed,
     stateBeforeFeatures, nullptr, false, is<GRU::GruMiniExecutableNetwork>},
    {"ZNR_2.0.0", NetworkType::MiniLora, {"gru_mini_lora_small"},
     build<GRU::GruMiniLoraExecutableNetwork, GRU::MINI::GruMiniLoraExecutableNetworkRuntime>, feedFixed,
     stateBeforeFeatures, nullptr, false, is<GRU::GruMiniLoraExecutableNetwork>},
    {"0.0.6", NetworkType::LayerNorm, {"gru_layer_norm_small", "gru_layer_norm_one_block"},
     build<GRU::GruLayerNormExecutableNetwork, GRU::GruLayerNormExecutableNetworkRuntime>, feedReshaped,
     stateTensor, reshapedTensorsAfterFrame, true, is<GRU::GruLayerNormExecutableNetwork>},
    {"0.0.5", NetworkType::Modify, {"gru_modify_small", "gru_modify_one_block"},
     build<GRU::GruModifyExecutableNetwork, GRU::GruModifyExecutableNetworkRuntime>, feedReshaped, stateTensor,
     reshapedTensorsAfterFrame, true, is<GRU::GruModifyExecutableNetwork>},
    {"VAD_0.0.1", NetworkType::ModifyVad, {"gru_modify_vad_small", "gru_modify_vad_one_block"},
     build<GRU::GruModifyVadExecutableNetwork, GRU::GruModifyVadExecutableNetworkRuntime>, feedFixed, stateTensor,
     vadTensorsAfterFrame, false, is<GRU::GruModifyVadExecutableNetwork>},
    {"0.0.7", NetworkType::SepDense, {"gru_sep_dense_small"},
     build<GRU::GruSepDenseExecutableNetwork, GRU::GruSepDenseExecutableNetworkRuntime>, feedReshaped, stateTensor,
     reshapedTensorsAfterFrame, true, is<GRU::GruSepDenseExecutableNetwork>},
};

// A fresh network from a zero state through every reference frame, its output and
// state after each; where the class supports reset(), the first frame again after it.
TEST(GruNetworksTest, MatchesReferenceOverFramesWithStateCarried) {
    for (const NetworkClass& c : kNetworks) {
        for (const std::string& stem : c.stems) {
            SCOPED_TRACE(stem);
            auto weight = loadWeight(readDataFile(stem + ".weights"));
            const auto frames = readReference(stem);
            // Every reference run holds six frames; a shorter file fails here instead of silently
            // testing fewer steps.
            ASSERT_EQ(frames.size(), 6u);
            const Built built = c.make(weight.get());
            IExecutableNetwork& network = *built.network;
            const size_t H = built.stateSize;
            // The runtime's state length must equal the reference state length, or every state
            // comparison below would be meaningless.
            ASSERT_EQ(H, frames[0].state.size());
            // A fresh network must start from an all-zero state, which the reference frames
            // assume.
            EXPECT_THAT(c.state(network, H), ::testing::Each(0.0f));
            for (size_t i = 0; i < frames.size(); ++i) {
                expectClose(c.feed(network, frames[i].features), frames[i].output, "output " + std::to_string(i));
                // Comparing the state after every frame makes a wrong update fail at the frame
                // where it first goes wrong, not only when the output later drifts.
                expectClose(c.state(network, H), frames[i].state, "state " + std::to_string(i));
                if (c.afterFrame != nullptr) {
                    c.afterFrame(network, frames[i]);
                }
            }
            // Only rows marked as resetting are checked; the first frame after reset() must match
            // frame 0, which shows reset() cleared all the state that the output depends on.
            if (c.resets) {
                network.reset();
                EXPECT_THAT(c.state(network, H), ::testing::Each(0.0f));
                expectClose(c.feed(network, frames[0].features), frames[0].output, "after reset");
            }
        }
    }
}

// The whole native path: the engine reads the file's version and builds its class.
TEST(GruNetworksTest, EngineBuildsTheClassOfEachVersion) {
    auto& engine = InferenceEngine::getInstance();
    for (const NetworkClass& c : kNetworks) {
        // Only the first stem is used, the "_small" run, since these tests check construction and
        // sharing rather than numbers across every file.
        const std::string& stem = c.stems[0];
        SCOPED_TRACE(stem);
        const auto bytes = readDataFile(stem + ".weights");
        // The version text read from the file must equal the row's version, and that version must
        // map to the row's type, before the engine is asked to build anything.
        ASSERT_EQ(loadWeight(bytes)->getWeightVersion(), c.version);
        ASSERT_EQ(GRU::getGruNetworkType(c.version), c.type);
        auto network = engine.loadNetwork(makeConfiguration("engine-" + stem, bytes));
        EXPECT_TRUE(c.isClass(network.get())) << c.version;
        const auto frames = readReference(stem);
        expectClose(c.feed(*network, frames[0].features), frames[0].output, stem);
    }
}

TEST(GruNetworksTest, NetworksOfOneFileShareARuntimeAndKeepTheirOwnState) {
    for (const NetworkClass& c : kNetworks) {
        const std::string& stem = c.stems[0];
        SCOPED_TRACE(stem);
        const auto bytes = readDataFile(stem + ".weights");
        auto weight = loadWeight(bytes);
        const auto frames = readReference(stem);
        const auto configuration = makeConfiguration("share-" + stem, bytes);
        // A fresh cache per class, so the runtime found below belongs only to networks a and b.
        RuntimeCache cache;
        auto a = GruExecutableNetworkFactory::create(*configuration, weight.get(), c.type, cache);
        auto b = GruExecutableNetworkFactory::create(*configuration, weight.get(), c.type, cache);
        ASSERT_NE(a, b);
        EXPECT_TRUE(c.isClass(a.get()));
        const auto runtime = cache.lookUp(ExecNetworkCacheKey(*configuration)).lock();
        ASSERT_NE(runtime, nullptr);
        // The cache hands out a weak reference; three owners means a, b and this local, with no
        // strong reference held by the cache.
        EXPECT_EQ(runtime.use_count(), 3);  // the two networks and ours

        // a runs three frames ahead; b still starts from a zero state.
        for (size_t i = 0; i < 3; ++i) {
            // a runs frames 0 to 2 before b starts; state kept in the shared runtime would make
            // b's frame 0 miss the reference.
            expectClose(c.feed(*a, frames[i].features), frames[i].output, "a " + std::to_string(i));
        }
        for (size_t i = 0; i < frames.size(); ++i) {
            expectClose(c.feed(*b, frames[i].features), frames[i].output, "b " + std::to_string(i));
        }
        for (size_t i = 3; i < frames.size(); ++i) {
            // a continues at frame 3 after b's run and must still match, so its own state survived
            // b's evaluations.
            expectClose(c.feed(*a, frames[i].features), frames[i].output, "a " + std::to_string(i));
        }
    }
}

// Streams on different threads evaluate networks that share one runtime at once.
TEST(GruNetworkConcurrencyTest, StreamsShareARuntimeAcrossThreads) {
    // Twenty rounds of the six reference frames give 120 outputs per stream.
    constexpr int kRounds = 20;
    for (const NetworkClass& c : kNetworks) {
        const std::string& stem = c.stems[0];
        SCOPED_TRACE(stem);
        const auto bytes = readDataFile(stem + ".weights");
        auto weight = loadWeight(bytes);
        const auto frames = readReference(stem);
        const auto configuration = makeConfiguration("threads-" + stem, bytes);
        RuntimeCache cache;
        std::vector<std::shared_ptr<IExecutableNetwork>> networks;
        for (int i = 0; i < 4; ++i) {
            // All four networks come from one cache and one configuration, so they evaluate on the
            // same runtime at the same time.
            networks.push_back(GruExecutableNetworkFactory::create(*configuration, weight.get(), c.type, cache));
        }
        std::vector<std::vector<std::vector<float>>> results(networks.size());
        std::vector<std::thread> threads;
        for (size_t t = 0; t < networks.size(); ++t) {
            // t is captured by value and everything else by reference; each thread appends only to
            // its own results[t].
            threads.emplace_back([&, t] {
                for (int round = 0; round < kRounds; ++round) {
                    for (const auto& frame : frames) {
                        results[t].push_back(c.feed(*networks[t], frame.features));
                    }
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
        for (size_t t = 0; t < networks.size(); ++t) {
            ASSERT_EQ(results[t].size(), kRounds * frames.size());
            for (size_t i = 0; i < frames.size(); ++i) {
                // Only the first round is compared with the reference; later rounds continue from
                // the state the earlier rounds left behind.
                expectClose(results[t][i], frames[i].output, "frame " + std::to_string(i));
            }
            // Every stream followed the same state path.
            EXPECT_EQ(results[t], results[0]);
        }
    }
}

// ---- Weight files the runtimes refuse ----

// How a refusal is reported.
enum class Raised { Assertion, InvalidParameter, LogicError };

// One refusal case: a name for the trace, a closure that builds the object expected to throw, the
// kind of exception expected, and the text it must carry.
struct Refusal {
    const char* name;
    std::function<void()> build;  // builds what must refuse the file
    Raised raised;
    std::string text;              // the assertion's expression or the exception's what()
    // Set only for the lora cases here; when null, the function recorded in the assertion is not
    // checked.
    const char* function = nullptr;  // assertions: the function named, when checked
};

// Loads the file and builds a runtime of the class on it.
template <typename Runtime>
std::function<void()> runtimeOn(const std::vector<uint8_t>& file) {
    // The closure captures the file by value, so it outlives the caller's vector. The runtime is
    // built as a local: the throw must come from its constructor, and if construction succeeds the
    // closure returns normally and the expected exception is missing.
    return [file] {
        auto weight = loadWeight(file);
        Runtime runtime(weight.get());
    };
}

template <typename Network>
std::function<void()> networkWithoutRuntime() {
    // Constructs the network with a null runtime pointer; the constructor itself must throw.
    return [] { Network orphan(nullptr); };
}

// Takes the shapes by value, so a default shape set is copied, changed by a captureless lambda
// passed as a function pointer, and returned without touching the original.
template <typename Shapes>
Shapes with(Shapes shapes, void (*mutate)(Shapes&)) {
    mutate(shapes);
    return shapes;
}

// Three linear matrices but only the biases of two.
std::vector<uint8_t> linearBiasesShort(const std::string& version) {
    WeightFileBuilder b;
    b.textRecord("Version", version);
    // Two 1x1 matrices follow the linear key, while the bias key below carries a single vector, so
    // the two lists cannot pair up.
    b.key("WeightLinear", 6).i32(2).matrixValue(1, 1, {1}).matrixValue(1, 1, {1});
    b.key("BaesLinear", 5).i32(1).vectorValue({0});
    // The non-linear record is well formed, so the only mismatch lies in the linear weights and
    // their biases.
    b.key("WeightNonLinear", 6).i32(1).matrixValue(1, 1, {1});
    b.key("BaesNonLinear", 5).i32(1).vectorValue({0});
    return b.data();
}

std::vector<Refusal> layerNormRefusals() {
    using Runtime = GRU::GruLayerNormExecutableNetworkRuntime;
    // The constructor's messages name the class twice, once as the class and once as its
    // constructor.
    const std::string sizes =
        "GruLayerNormExecutableNetworkRuntime::GruLayerNormExecutableNetworkRuntime: wrong weights' sizes.";
    const std::string norms =
        "GruLayerNormExecutableNetworkRuntime::GruLayerNormExecutableNetworkRuntime: wrong layer norm weights' sizes.";
    // Builds a layer-norm file from the default shapes with one change applied.
    auto file = [](void (*mutate)(LayerNormShapes&)) { return buildLayerNorm(with(LayerNormShapes{}, mutate)); };
    // Three count mismatches in the weight lists, two in the layer-norm lists, the shared base's
    // bias-count check, and a network built without a runtime.
    return {
        {"one linear for three blocks", runtimeOn<Runtime>(file([](LayerNormShapes& s) { s.linearCount = 1; })),
         Raised::Assertion, sizes},
        {"no non-linear", runtimeOn<Runtime>(file([](LayerNormShapes& s) { s.K = 0; s.linearCount = 0; })),
         Raised::Assertion, sizes},
        {"short layer-norm lists", runtimeOn<Runtime>(file([](LayerNormShapes& s) { s.normCount = 1; })),
         Raised::Assertion, norms},
        {"no layer-norm lists", runtimeOn<Runtime>(file([](LayerNormShapes& s) { s.normCount = 0; })),
         Raised::Assertion, norms},
        {"linear biases short", runtimeOn<Runtime>(linearBiasesShort("0.0.6")), Raised::Assertion,
         "GruExecutableNetworkRuntime: initOperators: weights and biases counts should be the same."},
        {"no runtime", networkWithoutRuntime<GRU::GruLayerNormExecutableNetwork>(), Raised::Assertion,
         "GruLayerNormExecutableNetwork::GruLayerNormExecutableNetwork: runtimeNetworkPtr is nullptr"},
    };
}

// Every shape or count the cell cannot use.
std::vector<Refusal> miniRefusals() {
    using Runtime = GRU::MINI::GruMiniExecutableNetworkRuntime;
    const std::string fit = "GruMiniModule::GruMiniModule: Weight tensor shapes do not fit together.";
    const std::string biasFit = "Linear: Weights and bias tensor shapes do not match.";
    const std::string twoD = "Linear: Weights tensor must be 2D.";
    const std::string biases = "GruMiniModule::GruMiniModule: Linear biases must contain 4 bias tensors";
    // Every mini case starts from miniShapes(3, 2, 4, 2) and changes one thing, so each expected
    // message belongs to that single change.
    auto file = [](void (*mutate)(MiniShapes&)) { return buildMini(with(miniShapes(3, 2, 4, 2), mutate)); };
    // All the shape and count errors of the mini cell are reported as invalid parameters, unlike
    // the assertion-based refusals of the other classes.
    auto refusal = [&](const char* name, void (*mutate)(MiniShapes&), const std::string& text) {
        return Refusal{name, runtimeOn<Runtime>(file(mutate)), Raised::InvalidParameter, text};
    };
    return {
        refusal("three weights", [](MiniShapes& s) { s.weights.pop_back(); },
                "GruMiniModule::GruMiniModule: Linear weights must contain 4 weight tensors"),
        refusal("three biases", [](MiniShapes& s) { s.biases.pop_back(); }, biases),
        refusal("no biases", [](MiniShapes& s) { s.biases.clear(); }, biases),
        refusal("candidate rows", [](MiniShapes& s) { s.weights[0] = {4, 5}; s.biases[0] = {4}; }, fit),
        refusal("candidate columns", [](MiniShapes& s) { s.weights[0] = {3, 4}; }, fit),
        refusal("head input", [](MiniShapes& s) { s.weights[1] = {4, 2}; }, fit),
        refusal("head chain", [](MiniShapes& s) { s.weights[2] = {3, 3}; }, fit),
        refusal("state width", [](MiniShapes& s) { s.weights[2] = {4, 4}; s.biases[2] = {4}; s.weights[3] = {2, 4}; },
                fit),
        refusal("gate narrower than state", [](MiniShapes& s) { s.gruWeight = {3, 2}; }, fit),
        refusal("gate bias", [](MiniShapes& s) { s.gruBias = {2}; }, biasFit),
        refusal("head bias", [](MiniShapes& s) { s.biases[3] = {3}; }, biasFit),
        refusal("one-dimensional weight", [](MiniShapes& s) { s.weights[3] = {6}; }, twoD),
        refusal("three-dimensional gate", [](MiniShapes& s) { s.gruWeight = {3, 5, 1}; }, twoD),
        {"missing record", runtimeOn<Runtime>(file([](MiniShapes& s) { s.withGruWeight = false; })),
         Raised::LogicError, "ERROR DATA With Key: WeightGRUdoesn't exists"},
    };
}

// Wrong list counts, and a state wider than the cell input (whose feature pointer
// would then lie past the buffer).
std::vector<Refusal> loraRefusals() {
    using Runtime = GRU::MINI::GruMiniLoraExecutableNetworkRuntime;
    const std::string gruWeights = "GRU weights must contain 2 weight tensors";
    const std::string linearWeights = "Learner weights must contain 8 weight tensors";
    auto file = [](void (*mutate)(LoraShapes&)) { return buildLora(with(loraShapes(3, 2, 4, 2, 2, 2), mutate)); };
    auto refusal = [&](const char* name, void (*mutate)(LoraShapes&), const std::string& text) {
        // Lora refusals are assertions raised inside GruMiniLoraModule, and the case also checks
        // that this function is the one named.
        return Refusal{name, runtimeOn<Runtime>(file(mutate)), Raised::Assertion, text, "GruMiniLoraModule"};
    };
    return {
        refusal("three GRU weights", [](LoraShapes& s) { s.gruWeights.push_back({3, 2}); }, gruWeights),
        refusal("one GRU weight", [](LoraShapes& s) { s.gruWeights.pop_back(); }, gruWeights),
        refusal("two failures report the first",
                [](LoraShapes& s) { s.gruWeights.push_back({3, 2}); s.linearWeights.pop_back(); }, gruWeights),
        refusal("seven linear weights", [](LoraShapes& s) { s.linearWeights.pop_back(); }, linearWeights),
        refusal("nine linear weights", [](LoraShapes& s) { s.linearWeights.push_back({2, 2}); }, linearWeights),
        refusal("no GRU bias", [](LoraShapes& s) { s.gruBiases.clear(); }, "GRU biases must contain 1 bias tensor"),
        refusal("three linear biases", [](LoraShapes& s) { s.linearBiases.pop_back(); },
                "Learner biases must contain 4 bias tensors"),
        refusal("state wider than the input",
                [](LoraShapes& s) {
                    // The gate factors are replaced so their shapes no longer match the other
                    // tensors, and linear weight 0 is resized to fit; the case expects the
                    // state-length message rather than a shape mismatch.
                    s.gruWeights = {{2, 2}, {3, 2}};
                    s.linearWeights[0] = {2, 2};
                },
                "GRU state must not be longer than the GRU input"),
        // A bias that does not fit its factor is the layer's error.
        {"bias of a factor", runtimeOn<Runtime>(file([](LoraShapes& s) { s.linearBiases[2] = {2 + 1}; })),
         Raised::InvalidParameter, "Linear: Weights and bias tensor shapes do not match."},
        // A production-network file stores single tensors where lists are expected.
        {"single tensors", runtimeOn<Runtime>(buildMini(miniShapes(3, 2, 4, 2))), Raised::LogicError,
         "ERROR DATA With Key: WeightGRUdoesn't exists"},
    };
}

std::vector<Refusal> modifyRefusals() {
    using Runtime = GRU::GruModifyExecutableNetworkRuntime;
    const std::string sizes =
        "GruModifyExecutableNetworkRuntime::GruModifyExecutableNetworkRuntime: wrong weights' sizes.";
    // Builds a file from the default ModifyShapes with one change applied.
    auto file = [](void (*mutate)(ModifyShapes&)) { return buildModify(with(ModifyShapes{}, mutate)); };
    // Too few linear matrices for the non-linear ones, no maps at all, too few linear biases for
    // the linear matrices, and a network without a runtime.
    return {
        {"one linear for three non-linear", runtimeOn<Runtime>(file([](ModifyShapes& s) { s.linearCols = {3}; })),
         Raised::Assertion, sizes},
        {"no non-linear",
         runtimeOn<Runtime>(file([](ModifyShapes& s) { s.nonLinearCols.clear(); s.linearCols.clear(); })),
         Raised::Assertion, sizes},
        {"linear biases short", runtimeOn<Runtime>(linearBiasesShort("0.0.5")), Raised::Assertion,
         "GruExecutableNetworkRuntime: initOperators: weights and biases counts should be the same."},
        {"no runtime", networkWithoutRuntime<GRU::GruModifyExecutableNetwork>(), Raised::Assertion,
         "GruModifyExecutableNetwork::GruModifyExecutableNetwork: runtimeNetworkPtr is nullptr"},
    };
}

// The blocks walk the linear list and read the non-linear matrix of the same index;
// the result comes from the last linear matrix. Lists that do not reach are refused.
std::vector<Refusal> modifyVadRefusals() {
    const std::string sizes =
        "GruModifyVadExecutableNetworkRuntime::GruModifyVadExecutableNetworkRuntime: wrong weights' sizes.";
    // Starts from the voice-activity shapes and replaces both column lists, so each case differs
    // only in how many maps each list holds.
    auto refusal = [&](const char* name, std::vector<size_t> linearCols, std::vector<size_t> nonLinearCols) {
        ModifyShapes shapes = vadShapes();
        shapes.linearCols = std::move(linearCols);
        shapes.nonLinearCols = std::move(nonLinearCols);
        // Every case must fail the same size assertion, however the two lists miss each other.
        return Refusal{name, runtimeOn<GRU::GruModifyVadExecutableNetworkRuntime>(buildModify(shapes)),
                       Raised::Assertion, sizes};
    };
    return {
        refusal("no linear map", {}, {3}),
        refusal("no non-linear map", {3, 1}, {}),
        refusal("non-linear list two short", {3, 3, 3, 1}, {3, 3}),
        refusal("linear list two short", {3, 1}, {3, 3, 3, 3}),
    };
}

// Every non-linear pair is a block that reads entry i of every list; lists too short
// for that, and missing records, are refused.
std::vector<Refusal> sepDenseRefusals() {
    using Runtime = GRU::GruSepDenseExecutableNetworkRuntime;
    const std::string sizes =
        "GruSepDenseExecutableNetworkRuntime::GruSepDenseExecutableNetworkRuntime: wrong weights' sizes.";
    const std::string norms =
        "GruSepDenseExecutableNetworkRuntime::GruSepDenseExecutableNetworkRuntime: wrong layer norm weights' sizes.";
    // Builds a file from the default SepDenseShapes with one change and expects the given
    // assertion text.
    auto refusal = [&](const char* name, void (*mutate)(SepDenseShapes&), const std::string& text) {
        return Refusal{name, runtimeOn<Runtime>(buildSepDense(with(SepDenseShapes{}, mutate))), Raised::Assertion,
                       text};
    };
    std::vector<Refusal> refusals = {
        refusal("no first linear for two blocks", [](SepDenseShapes& s) { s.linear1 = 0; }, sizes),
        refusal("one first linear for two blocks", [](SepDenseShapes& s) { s.linear1 = 1; }, sizes),
        refusal("one second linear", [](SepDenseShapes& s) { s.linear2 = 1; }, sizes),
        refusal("one second non-linear", [](SepDenseShapes& s) { s.nonLinear2 = 1; }, sizes),
        refusal("no block",
                [](SepDenseShapes& s) {
                    // Every list is emptied, so the file describes no block at all, and this too
                    // must be refused.
                    s.nonLinear1 = s.linear1 = s.linear2 = s.nonLinear2 = s.norms = 0;
                },
                sizes),
        refusal("one layer-norm vector per list", [](SepDenseShapes& s) { s.norms = 1; }, norms),
        {"no runtime", networkWithoutRuntime<GRU::GruSepDenseExecutableNetwork>(), Raised::Assertion,
         "GruSepDenseExecutableNetwork::GruSepDenseExecutableNetwork: runtimeNetworkPtr is nullptr"},
    };
    // Each omitted key must be named in the lookup's error, e.g. "Wlast" gives "ERROR DATA With
    // Key: Wlastdoesn't exists".
    for (const char* key : {"Wlast", "WeightGRUs1", "BiasNonLinears2", "GainNonLinearNorm", "BiasGRU_resets2"}) {
        SepDenseShapes shapes;
        shapes.omit = key;
        refusals.push_back({key, runtimeOn<Runtime>(buildSepDense(shapes)), Raised::LogicError,
                            "ERROR DATA With Key: " + std::string(key) + "doesn't exists"});
    }
    return refusals;
}

// Weight files come from outside: what a runtime cannot use is refused when it is
// built, and a network needs its runtime.
TEST(GruNetworksTest, UnusableWeightFilesAreRefusedAtConstruction) {
    // The refusal lists, and with them every weight file, are built here; no runtime or network is
    // constructed until a case's build closure runs inside the expectation.
    const std::pair<const char*, std::vector<Refusal>> classes[] = {
        {"GruMini", miniRefusals()},         {"GruMiniLora", loraRefusals()},
        {"GruLayerNorm", layerNormRefusals()}, {"GruModify", modifyRefusals()},
        {"GruModifyVad", modifyVadRefusals()}, {"GruSepDense", sepDenseRefusals()},
    };
    for (const auto& [network, refusals] : classes) {
        for (const Refusal& r : refusals) {
            SCOPED_TRACE(std::string(network) + ": " + r.name);
            // Maps each expected kind to the exception type the expectation catches; a throw of
            // another type does not count as the expected refusal.
            switch (r.raised) {
                case Raised::Assertion:
                    // The callback checks the function named in the assertion only for cases that
                    // give one.
                    expectThrowsWith<COMMON::TavikAssertException>(
                        r.build, r.text, [&r](const COMMON::TavikAssertException& e) {
                            if (r.function != nullptr) {
                                EXPECT_EQ(e.getInfo().function, r.function);
                            }
                        });
                    break;
                case Raised::InvalidParameter:
                    expectThrowsWith<COMMON::TavikInvalidParameterException>(r.build, r.text);
                    break;
                case Raised::LogicError:
                    // Failed key lookups come through as std::logic_error, not as the library's
                    // own exception types.
                    expectThrowsWith<std::logic_error>(r.build, r.text);
                    break;
            }
        }
    }
}

}  // namespace
}  // namespace testing
}  // namespace INFER
}  // namespace MUREL
