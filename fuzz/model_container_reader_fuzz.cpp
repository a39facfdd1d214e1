// Opens arbitrary bytes as a model container and walks everything a frame processor
// would read from it. Any outcome other than a result or an exception is a fault.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "murel_oxu_blob_loader.h"
#include "murel_oxu_config_reader.h"

namespace {

using MUREL::OxuReader::OxuBlobLoader;
using MUREL::OxuReader::OxuConfigReader;

// Looks up the file named by the reference's "fileUid" and reads its first byte and size through a
// volatile, so the read cannot be dropped; a missing or non-string key throws and is swallowed
// here.
void touchFile(const OxuBlobLoader& loader, const nlohmann::json& reference) {
    try {
        const auto content = loader.getFileContent(reference.at("fileUid").get<std::string>());
        // front() is read only when the content is not empty.
        volatile size_t sink = content->empty() ? 0 : content->front() + content->size();
        (void)sink;
    } catch (const std::exception&) {
    }
}

// Each lookup has its own try, so one failing section does not stop the later ones.
void walk(const OxuBlobLoader& loader) {
    // Outside any try: if the main config cannot be read, the exception reaches the caller's
    // catch.
    const OxuConfigReader reader(loader.getMainConfig());
    try {
        (void)reader.getFrameProcessorConfig();
    } catch (const std::exception&) {
    }
    try {
        touchFile(loader, reader.getFpFileConfigByName("fpConfig"));
    } catch (const std::exception&) {
    }
    // Each pair is an inference config name and the file key read inside it.
    static const char* const kConfigs[][2] = {{"inferConfigNc", "nativeModelNc"},
                                              {"inferConfigVad", "nativeModelVad"},
                                              {"inferConfigCsd", "nativeModelCsd"},
                                              {"inferConfig", "onnx"}};
    for (const auto& names : kConfigs) {
        try {
            (void)reader.getInferenceConfigByName(names[0]);
            touchFile(loader, reader.getInferenceFileConfigByName(names[0], names[1]));
        } catch (const std::exception&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every input is opened twice, once with the loader's third argument false and once true.
    for (bool readFiles : {false, true}) {
        try {
            OxuBlobLoader loader(data, size, readFiles);
            (void)loader.getConfigHash();
            walk(loader);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
