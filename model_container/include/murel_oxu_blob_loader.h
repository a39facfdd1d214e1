#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace MUREL {
namespace OxuReader {

class IBlobLoader {
public:
    virtual ~IBlobLoader() = default;
    virtual std::shared_ptr<std::vector<uint8_t>> getFileContent(const std::string& fileUid) const = 0;
    virtual const std::string& getConfigHash() const = 0;
    virtual const nlohmann::json& getMainConfig() const = 0;
};

// An opened model container:
//   [0,40) hash | u32 header size H | u32 main-config length M | u32 files-map length F
//   | main-config JSON at H | files-map JSON | file bodies back to back.
// Everything the loader keeps is copied out of the image during construction.
// Every failure is a TavikFileReadFailureException.
class OxuBlobLoader : public IBlobLoader {
public:
    static constexpr size_t kMinHeaderSize = 52;

    // A registered image is parsed once per process; every later loader of it copies
    // the parsed documents and shares the file bodies (read-only) with the others.
    OxuBlobLoader(const uint8_t* image, size_t length, bool readFiles);
    OxuBlobLoader(const std::wstring& path, bool readFiles);

    std::shared_ptr<std::vector<uint8_t>> getFileContent(const std::string& fileUid) const override;
    const std::string& getConfigHash() const override;
    const nlohmann::json& getMainConfig() const override;

    // One body is deciphered at a time in the whole process.
    static std::mutex _decryptMutex;

    // Declares an image that stays at this address, unchanged, until the process ends
    // (a container built into the library); loaders of it share one parse.
    static void registerPermanentImage(const uint8_t* image, size_t length);

private:
    struct ParseOnly {};
    OxuBlobLoader(ParseOnly, const uint8_t* image, size_t length);
    // The shared parse of a registered image, or null for any other image.
    static std::shared_ptr<const OxuBlobLoader> permanentParse(const uint8_t* image, size_t length);

    void load(const uint8_t* image, size_t length, bool readFiles);
    void readHeader(const uint8_t* image, size_t length);
    void readConfigurationData(const uint8_t* image);
    void readFilesMapData(const uint8_t* image);
    void readFiles(const uint8_t* image, size_t length);

    std::string configHash;
    uint32_t headerSize = 0;
    nlohmann::json mainConfig;
    uint32_t mainConfigLength = 0;
    nlohmann::json filesMap;
    uint32_t filesMapLength = 0;
    std::map<std::string, std::shared_ptr<std::vector<uint8_t>>> fileContents;
};

}  // namespace OxuReader
}  // namespace MUREL
