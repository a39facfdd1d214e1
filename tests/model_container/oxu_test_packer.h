/*
 * Builds container images for tests in two ways. packContainer writes the main configuration and
 * each entry's bytes to a fresh TempDir, runs the Python packer on them through the shell, and
 * reads back the packed file. rawImage and buildImage instead assemble the 52-byte header and the
 * payload directly in memory. TempDir removes the packer's inputs and output when packContainer
 * returns or throws.
 */
#pragma once

// Test fixtures: containers written by tools/container/oxu_pack.py, and raw images
// assembled byte by byte for the malformed cases the packer refuses to write.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

namespace murel_test {

// One file to pack: its uid, its raw contents, whether the packer enciphers it, and an optional
// file name that is left out of the files map when empty.
struct PackEntry {
    std::string fileUid;
    std::string data;
    bool encrypted = false;
    std::string fileName;
};

inline std::vector<uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file in binary mode, with no newline translation.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::filesystem::path& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A private directory under the build tree, removed with the object.
class TempDir {
public:
    TempDir() {
        std::string pattern = std::string(MUREL_BINARY_DIR) + "/murel_test_XXXXXX";
        // mkdtemp replaces the trailing XXXXXX in place, so pattern becomes the created
        // directory's path; a null return means no directory was made.
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TempDir() {
        // The error_code overload keeps the destructor from throwing when removal fails.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // Copying is deleted so that no two objects remove the same directory.
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Runs the packer; an enciphered entry needs the key and IV as hex.
inline std::vector<uint8_t> packContainer(const std::string& mainConfig, const std::vector<PackEntry>& entries,
                                          const std::string& aesKeyHex = "", const std::string& aesIvHex = "") {
    TempDir dir;
    nlohmann::json filesMap = nlohmann::json::array();
    for (size_t i = 0; i < entries.size(); ++i) {
        // Each entry goes to file<i>.bin, and the files map refers to it by that name, relative to
        // the directory.
        const std::string source = "file" + std::to_string(i) + ".bin";
        writeBytes(dir.path() / source, entries[i].data);
        nlohmann::json entry = {{"fileUid", entries[i].fileUid}, {"source", source}};
        if (entries[i].encrypted) entry["encrypted"] = true;
        if (!entries[i].fileName.empty()) entry["fileName"] = entries[i].fileName;
        filesMap.push_back(entry);
    }
    writeBytes(dir.path() / "main.json", mainConfig);
    writeBytes(dir.path() / "files.json", filesMap.dump());
    // MUREL_PYTHON is joined to the next literal at compile time, so it must expand to a string
    // literal; every path is wrapped in single quotes for the shell.
    std::string command = std::string(MUREL_PYTHON " '") + MUREL_SOURCE_DIR + "/tools/container/oxu_pack.py' pack" +
                          " --main-config '" + (dir.path() / "main.json").string() + "'" + " --files-map '" +
                          (dir.path() / "files.json").string() + "'" + " --out '" +
                          (dir.path() / "out.oxu").string() + "'";
    // The IV is passed only together with a non-empty key.
    if (!aesKeyHex.empty()) command += " --aes-key-hex " + aesKeyHex + " --aes-iv-hex " + aesIvHex;
    // Any non-zero status from the shell, including a packer error, throws with the full command
    // in the message.
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("packer failed: " + command);
    }
    return readBytes(dir.path() / "out.oxu");
}

inline void appendLe32(std::vector<uint8_t>& out, uint32_t v) {
    // Little-endian, lowest byte first, so 52 is written as 0x34, 0x00, 0x00, 0x00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Raw image: header fields as given, then the payload bytes.
inline std::vector<uint8_t> rawImage(uint32_t headerSize, uint32_t mainLength, uint32_t mapLength,
                                     const std::string& payload, const std::string& hash = std::string(40, 'a')) {
    // The hash field is exactly 40 bytes: a longer hash is cut and a shorter one is padded with
    // the character '0'. The three 32-bit fields follow, so the header written here is 40 + 12 =
    // 52 bytes whatever headerSize claims.
    std::vector<uint8_t> image(hash.begin(), hash.end());
    image.resize(40, '0');
    appendLe32(image, headerSize);
    appendLe32(image, mainLength);
    appendLe32(image, mapLength);
    image.insert(image.end(), payload.begin(), payload.end());
    return image;
}

// Well-formed image with header size 52: main config, files map, then the bodies.
inline std::vector<uint8_t> buildImage(const std::string& mainConfig, const std::string& filesMap,
                                       const std::string& bodies, const std::string& hash = std::string(40, 'a')) {
    // The header size 52 matches the bytes rawImage writes, and the two lengths match the strings,
    // so only the layout of the bodies is up to the caller.
    return rawImage(52, static_cast<uint32_t>(mainConfig.size()), static_cast<uint32_t>(filesMap.size()),
                    mainConfig + filesMap + bodies, hash);
}

}  // namespace murel_test
