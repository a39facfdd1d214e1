#pragma once

// Deep-filter containers for tests: a frame-processor document and one of the ONNX
// networks in tests/nc/data/df/ (written by tools/deepfilter/make_test_networks.py),
// packed by tools/container/oxu_pack.py.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model_container/oxu_test_packer.h"

namespace murel_test {

// 16 kHz working rate, 20 ms working frame (320 samples, 161 bins), hop 160; the
// networks in tests/nc/data/df/ use ndDf = numFreqs = 16 and dfOrder = 3.
inline nlohmann::json dfFpDocument() {
    return nlohmann::json::parse(R"({
        "dfPreprocessingParams": {
            "rescaledCoeffParams": {"trainVolume": 3000.0, "initialBufferSize": 0, "maxBufferSize": 100,
                                    "energyThreshold": 0.01, "nCalculateSum": 10},
            "frameLength": 320, "ndDf": 16},
        "dfPostprocessingParams": {"numFreqs": 16, "dfOrder": 3},
        "dfGeneralParams": {"workingSampleRate": 16000, "workingFrameDuration": 20, "step": 160}
    })");
}

inline std::string readDfNetwork(const std::string& name) {
    std::ifstream in(std::string(MUREL_SOURCE_DIR) + "/tests/nc/data/df/" + name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) throw std::runtime_error("missing test network " + name);
    return bytes;
}

struct DfContainer {
    nlohmann::json fp = dfFpDocument();
    std::string network = "identity_161.onnx";
    std::string engType = "ONNX";
    std::string modelFileName = "onnx";
    bool deepFilterFlag = true;

    // The network's file name is its identifier: runtimes are shared per identifier.
    std::vector<uint8_t> pack() const {
        nlohmann::json main = {
            {"frameProcessorConfig",
             {{"isDeepFilterNet", deepFilterFlag}, {"files", {{{"name", "fpConfig"}, {"fileUid", "df-fp"}}}}}},
            {"inferConfigs",
             {{{"name", "inferConfig"},
               {"engType", engType},
               {"deviceToRun", "CPU"},
               {"threadCount", 4},
               {"files", {{{"name", modelFileName}, {"fileUid", network}}}}}}}};
        return packContainer(main.dump(), {{"df-fp", fp.dump(), false, "FrameProcessorCfg.json"},
                                           {network, readDfNetwork(network), false, network}});
    }
};

}  // namespace murel_test
