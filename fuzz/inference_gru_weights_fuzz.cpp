// Weight files arrive inside model containers from outside the library. Whatever a
// file holds, building the network its version names and running frames through it
// must end in results or in one of the engine's errors: never in a crash or an
// access outside a buffer. Frames are fed as the callers feed them, through the
// network's own tensors.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "gru_layer_norm_executable_network.h"
#include "gru_mini_executable_network.h"
#include "gru_mini_lora_executable_network.h"
#include "gru_modify_executable_network.h"
#include "gru_modify_vad_executable_network.h"
#include "gru_network_type.h"
#include "gru_sep_dense_executable_network.h"
#include "murel_assert.h"
#include "murel_exceptions.h"
#include "weight.h"

namespace {

using namespace MUREL::INFER;

// Frames of a network; true when the frame ran.
template <typename Fn>
bool attempt(Fn&& fn) {
    try {
        fn();
        return true;
    } catch (const MUREL::COMMON::TavikException&) {
    } catch (const MUREL::COMMON::TavikAssertException&) {
    } catch (const std::logic_error&) {
    }
    return false;
}

std::vector<float> features(size_t count) {
    std::vector<float> values(count);
    for (size_t i = 0; i < count; ++i) {
        values[i] = (i % 2 == 0 ? 0.5f : -0.25f) * static_cast<float>(i % 7);
    }
    return values;
}

// Reads every value the output tensor reports, so that a tensor describing more
// than its buffer holds is caught.
float touchOutput(IExecutableNetwork& network) {
    const Tensor& out = network.getOutputs()[0];
    int64_t count = 1;
    for (int64_t d : out.info.shape) {
        count *= d;
    }
    float sum = 0.0f;
    const auto* values = static_cast<const float*>(out.data);
    for (int64_t i = 0; i < count; ++i) {
        sum += values[i];
    }
    return sum;
}

// A network whose "Input" points past its state at a fixed number of features.
void runFixed(IExecutableNetwork& network, size_t featureCount) {
    const std::vector<float> x = features(featureCount);
    for (int frame = 0; frame < 2; ++frame) {
        attempt([&] {
            std::memcpy(network.getInputs()[0].data, x.data(), x.size() * sizeof(float));
            network.evaluate();
            volatile float sink = touchOutput(network);
            (void)sink;
        });
    }
}

// A network whose "Input" the caller reshapes before every frame. The feature count
// the gate expects is tried first, then counts that do not fit.
void runReshaped(IExecutableNetwork& network, size_t gateRows) {
    const size_t state = static_cast<size_t>(network.getInputs()[1].info.shape[1]);
    std::vector<size_t> counts = {1, 3};
    if (gateRows > state) {
        counts.insert(counts.begin(), gateRows - state);
    }
    for (size_t count : counts) {
        const std::vector<float> x = features(count);
        for (int frame = 0; frame < 2; ++frame) {
            attempt([&] {
                network.reshapeTensor(network.getInputs()[0], {1, static_cast<int64_t>(count)});
                std::memcpy(network.getInputs()[0].data, x.data(), x.size() * sizeof(float));
                network.evaluate();
                volatile float sink = touchOutput(network);
                (void)sink;
            });
        }
    }
}

size_t matrixRows(const Weight& weight, const char* key) {
    static const MUREL::Containers::Matrix none;
    return weight.getReference(key, none).rowSize();
}

template <typename Network, typename Runtime>
std::shared_ptr<Network> build(const Weight& weight) {
    std::shared_ptr<Network> network;
    attempt([&] { network = std::make_shared<Network>(std::make_shared<Runtime>(&weight)); });
    return network;
}

// The single-gate networks: the caller writes the F = input - state features.
template <typename Network, typename Runtime>
void runMini(const Weight& weight) {
    std::shared_ptr<Runtime> runtime;
    attempt([&] { runtime = std::make_shared<Runtime>(&weight); });
    if (runtime && runtime->inputSize() >= runtime->stateSize()) {
        Network network(runtime);
        runFixed(network, runtime->inputSize() - runtime->stateSize());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> blob(data, data + size);
    std::unique_ptr<Weight> weight;
    std::string version;
    if (!attempt([&] {
            weight = createWeightFromModelBlob(blob);
            if (weight) {
                version = weight->getWeightVersion();
            }
        }) ||
        !weight) {
        return 0;
    }

    using namespace GRU;
    switch (getGruNetworkType(version)) {
        case NetworkType::Mini:
            runMini<GruMiniExecutableNetwork, MINI::GruMiniExecutableNetworkRuntime>(*weight);
            break;
        case NetworkType::MiniLora:
            runMini<GruMiniLoraExecutableNetwork, MINI::GruMiniLoraExecutableNetworkRuntime>(*weight);
            break;
        case NetworkType::LayerNorm:
            if (auto n = build<GruLayerNormExecutableNetwork, GruLayerNormExecutableNetworkRuntime>(*weight)) {
                runReshaped(*n, matrixRows(*weight, "WeightGRU"));
            }
            break;
        case NetworkType::Modify:
            if (auto n = build<GruModifyExecutableNetwork, GruModifyExecutableNetworkRuntime>(*weight)) {
                runReshaped(*n, matrixRows(*weight, "WeightGRU"));
            }
            break;
        case NetworkType::ModifyVad:
            if (auto n = build<GruModifyVadExecutableNetwork, GruModifyVadExecutableNetworkRuntime>(*weight)) {
                runFixed(*n, GruModifyVadExecutableNetwork::kInputLength);
            }
            break;
        case NetworkType::SepDense:
            if (auto n = build<GruSepDenseExecutableNetwork, GruSepDenseExecutableNetworkRuntime>(*weight)) {
                runReshaped(*n, matrixRows(*weight, "WeightGRUs1"));
            }
            break;
        default:
            break;
    }
    return 0;
}
