/*
 * Helpers that load the ONNX test fixtures from the source tree and build engine configurations
 * from them. readModel returns a fixture's whole file as bytes, and expected() parses
 * expected.json once on first use and returns the same object to every later caller.
 * onnxConfiguration combines the two into an ONNX configuration for one model and cache key.
 */
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "murel_executable_network_configuration.h"

namespace MUREL {
namespace INFER {
namespace onnx_test {

// Models made by tools/onnx/make_fixtures.py, with the outputs torch computed.
inline std::string fixturePath(const std::string& name) {
    return std::string(MUREL_SOURCE_DIR) + "/tests/inference/data/onnx/" + name;
}

inline std::shared_ptr<std::vector<uint8_t>> readModel(const std::string& name) {
    // The file is opened in binary mode, and the bytes go into a shared buffer so a configuration
    // can hold the model without copying it again.
    std::ifstream file(fixturePath(name), std::ios::binary);
    if (!file) {
        throw std::runtime_error("cannot open fixture " + name);
    }
    return std::make_shared<std::vector<uint8_t>>(std::istreambuf_iterator<char>(file),
                                                  std::istreambuf_iterator<char>());
}

inline const nlohmann::json& expected() {
    // A function-local static, so the JSON is parsed only on the first call, and the language
    // makes that first initialisation safe when several threads call at once.
    static const nlohmann::json values = [] {
        std::ifstream file(fixturePath("expected.json"));
        return nlohmann::json::parse(file);
    }();
    return values;
}

// `fileUid` is the runtime cache key: tests that must not share a session use their own.
inline std::shared_ptr<ExecutableNetworkConfiguration> onnxConfiguration(const std::string& model,
                                                                         const std::string& fileUid,
                                                                         int32_t threadCount = 0) {
    auto configuration = std::make_shared<ExecutableNetworkConfiguration>();
    configuration->engType = EngineType::ONNX;
    configuration->fileUid = fileUid;
    configuration->model = readModel(model);
    // The default of 0 leaves the thread count as a configuration that never sets it would have
    // it.
    configuration->threadCount = threadCount;
    return configuration;
}

}  // namespace onnx_test
}  // namespace INFER
}  // namespace MUREL
