/*
 * Opens a model container, either from memory or from a whole file read into a buffer. It copies
 * out the hash, the header size and both lengths, the main configuration and files map parsed as
 * depth-limited JSON, and optionally every file body keyed by its fileUid. load runs readHeader
 * first because the offsets it stores are what the JSON and body readers use. Bodies marked
 * encrypted are deciphered with AES through the crypto front, one at a time under a process-wide
 * mutex. Images registered as permanent are parsed once, under a lock, into a shared loader whose
 * documents later loaders copy and whose bodies they share.
 */
#include "murel_oxu_blob_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

#include "murel_crypto.h"
#include "murel_exceptions.h"
#include "murel_never_destroyed.h"
#include "murel_oxu_json.h"

namespace MUREL {
namespace OxuReader {

using COMMON::TavikFileReadFailureException;

// Held in readFiles around the creation of the cipher and the deciphering of each encrypted body.
std::mutex OxuBlobLoader::_decryptMutex;

namespace {

// The hash fills bytes 0 to 39; three little-endian uint32 fields follow at 40, 44 and 48, which
// makes the 52-byte minimum header.
constexpr size_t kHashLength = 40;
constexpr size_t kHeaderSizeOffset = 40;
constexpr size_t kMainConfigLengthOffset = 44;
constexpr size_t kFilesMapLengthOffset = 48;

uint32_t readLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// "size" as uint32, as the JSON library converts numbers; a floating value that no
// uint32 can hold is refused instead of being cast (the cast would be undefined).
uint32_t entrySize(const nlohmann::json& entry) {
    const nlohmann::json& size = entry.at("size");
    // Truncation comes first, so 4294967295.9 is kept as 4294967295 while 4294967296.0 and -1.0
    // are refused; -0.5 truncates to -0 and reads as 0. NaN fails both comparisons and is refused.
    if (size.is_number_float()) {
        const double value = std::trunc(size.get<double>());
        if (!(value > -1.0 && value < 4294967296.0)) {
            throw std::out_of_range("OxuBlobLoader::readFiles: Invalid file size");
        }
    }
    return size.get<uint32_t>();
}

// Encodes each wchar_t as one code point in UTF-8 for the POSIX open call; values past 0x10FFFF
// become '?'. Example: 0xE9 gives 0xC0|3 and 0x80|0x29, the bytes C3 A9.
std::string utf8FromWide(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        const uint32_t c = static_cast<uint32_t>(wc);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x110000) {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += '?';
        }
    }
    return out;
}

// Used only to put the path into error messages: every character keeps just its low 8 bits, with
// no multibyte encoding.
std::string lowBytes(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        out += static_cast<char>(static_cast<uint32_t>(wc) & 0xFF);
    }
    return out;
}

enum class ReadResult { kRead, kCannotOpen, kTooLarge };

// Far above any real container (the shipped ones hold a few megabytes); the
// whole file is held in memory while it is parsed.
constexpr size_t kMaxContainerBytes = size_t{256} << 20;

// Only regular files are read: a device or a FIFO could grow the buffer
// without end or block the caller for ever. The size reported by fstat is
// not trusted either (the file may grow while it is read), so the read
// itself stops at the bound.
ReadResult readWholeFile(const std::string& path, std::vector<uint8_t>& buffer) {
    // Non-blocking, so that opening a FIFO without a writer does not wait.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A path that cannot be opened, a failed stat, a non-regular file and a failed read all report
    // kCannotOpen; only the size bound has its own result.
    if (fd < 0) {
        return ReadResult::kCannotOpen;
    }
    // Closes the descriptor on every return below, including the early ones after fstat.
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return ReadResult::kCannotOpen;
    }
    if (static_cast<uintmax_t>(info.st_size) > kMaxContainerBytes) {
        return ReadResult::kTooLarge;
    }
    // The reserve uses the reported size only as a hint. The loop grows the buffer one 64 KiB
    // chunk at a time and shrinks it back to the bytes actually read.
    buffer.reserve(static_cast<size_t>(info.st_size));
    constexpr size_t kChunk = 1 << 16;
    for (;;) {
        const size_t used = buffer.size();
        // Checked before each read, so a file that grows past the bound after fstat is still
        // stopped.
        if (used > kMaxContainerBytes) {
            return ReadResult::kTooLarge;
        }
        buffer.resize(used + kChunk);
        const ssize_t got = ::read(fd, buffer.data() + used, kChunk);
        // A read interrupted by a signal drops the unused chunk and is retried.
        if (got < 0 && errno == EINTR) {
            buffer.resize(used);
            continue;
        }
        if (got < 0) {
            return ReadResult::kCannotOpen;
        }
        buffer.resize(used + static_cast<size_t>(got));
        // A read of zero bytes is end of file; the buffer then holds exactly the bytes read.
        if (got == 0) {
            return ReadResult::kRead;
        }
    }
}

}  // namespace

OxuBlobLoader::OxuBlobLoader(const uint8_t* image, size_t length, bool readFiles) {
    // For a registered image the documents are copied from the shared parse. Copying fileContents
    // copies only the pointers, so the bodies stay shared. With readFiles false the map stays
    // empty and every getFileContent throws.
    if (const auto parsed = permanentParse(image, length)) {
        configHash = parsed->configHash;
        headerSize = parsed->headerSize;
        mainConfig = parsed->mainConfig;
        mainConfigLength = parsed->mainConfigLength;
        filesMap = parsed->filesMap;
        filesMapLength = parsed->filesMapLength;
        if (readFiles) {
            fileContents = parsed->fileContents;
        }
        return;
    }
    // Any other image is parsed directly; nothing of it is kept after the constructor returns.
    load(image, length, readFiles);
}

OxuBlobLoader::OxuBlobLoader(ParseOnly, const uint8_t* image, size_t length) {
    // The shared parse always reads the bodies, so it can serve loaders that ask for them and
    // those that do not.
    load(image, length, true);
}

namespace {

struct PermanentImages {
    std::mutex mutex;
    std::map<std::pair<const uint8_t*, size_t>, std::shared_ptr<const OxuBlobLoader>> parses;
};

// The parses serve sessions for the life of the process, also those of threads still
// working while it exits.
PermanentImages& permanentImages() {
    static COMMON::NeverDestroyed<PermanentImages> images;
    return *images;
}

}  // namespace

void OxuBlobLoader::registerPermanentImage(const uint8_t* image, size_t length) {
    PermanentImages& images = permanentImages();
    const std::lock_guard<std::mutex> lock(images.mutex);
    // Keyed by address and length together, so the same address with another length is a separate
    // image. A null entry marks it registered but not yet parsed; registering it again keeps the
    // existing entry and any parse already made.
    images.parses.emplace(std::make_pair(image, length), nullptr);
}

std::shared_ptr<const OxuBlobLoader> OxuBlobLoader::permanentParse(const uint8_t* image, size_t length) {
    PermanentImages& images = permanentImages();
    // Held while the first loader parses, so that filters created at once parse once.
    const std::lock_guard<std::mutex> lock(images.mutex);
    // Only an exact address-and-length match uses the shared parse; a slice of a registered image,
    // or a copy of it at another address, is parsed anew by the caller.
    const auto found = images.parses.find(std::make_pair(image, length));
    if (found == images.parses.end()) {
        return nullptr;
    }
    if (!found->second) {
        // A failure propagates and leaves the image unparsed, to fail the same way again.
        found->second = std::shared_ptr<const OxuBlobLoader>(new OxuBlobLoader(ParseOnly{}, image, length));
    }
    return found->second;
}

// The file is read whole into a local buffer and parsed like an image in memory; the buffer is
// freed when the constructor ends, after everything kept has been copied.
OxuBlobLoader::OxuBlobLoader(const std::wstring& path, bool readFiles) {
    ReadResult result = ReadResult::kCannotOpen;
    // Only bad_alloc is caught below; failures from load are already TavikFileReadFailureException
    // and pass through unchanged.
    try {
        std::vector<uint8_t> buffer;
        result = readWholeFile(utf8FromWide(path), buffer);
        if (result == ReadResult::kRead) {
            load(buffer.data(), buffer.size(), readFiles);
            return;
        }
    } catch (const std::bad_alloc&) {
        // Every failure of the loader is a read failure to its callers.
        throw TavikFileReadFailureException("OxuBlobLoader::OxuBlobLoader: out of memory reading the oxu file: " +
                                            lowBytes(path));
    }
    if (result == ReadResult::kTooLarge) {
        throw TavikFileReadFailureException("OxuBlobLoader::OxuBlobLoader: the oxu file is too large: " +
                                            lowBytes(path));
    }
    // Reached for kCannotOpen: a path that does not open, is not a regular file or fails to read.
    throw TavikFileReadFailureException("OxuBlobLoader::OxuBlobLoader: failed to open the oxu file: " +
                                        lowBytes(path));
}

void OxuBlobLoader::load(const uint8_t* image, size_t length, bool readFilesToo) {
    // readHeader must run first: it checks the image and sets headerSize and both lengths, which
    // the later steps use as offsets.
    readHeader(image, length);
    readConfigurationData(image);
    readFilesMapData(image);
    if (readFilesToo) {
        readFiles(image, length);
    }
}

void OxuBlobLoader::readHeader(const uint8_t* image, size_t length) {
    if (image == nullptr || length < kMinHeaderSize) {
        throw TavikFileReadFailureException("OxuBlobLoader::readHeader: Invalid blob size");
    }
    configHash.assign(reinterpret_cast<const char*>(image), kHashLength);
    headerSize = readLe32(image + kHeaderSizeOffset);
    mainConfigLength = readLe32(image + kMainConfigLengthOffset);
    filesMapLength = readLe32(image + kFilesMapLengthOffset);
    // Summed in 64 bits so three large uint32 fields cannot wrap. Example: header 52, main config
    // 100 and files map 20 give 172, which must not exceed length; everything from there on is
    // file bodies.
    const uint64_t end = uint64_t(headerSize) + mainConfigLength + filesMapLength;
    if (end > length) {
        throw TavikFileReadFailureException("OxuBlobLoader::readHeader: Invalid blob size");
    }
}

void OxuBlobLoader::readConfigurationData(const uint8_t* image) {
    try {
        // Any JSON error, including the depth limit, becomes a read failure naming the cause.
        mainConfig = parseContainerJson(image + headerSize, mainConfigLength);
    } catch (const std::exception& e) {
        throw TavikFileReadFailureException(
            std::string("OxuBlobLoader::readConfigurationData: Failed to parse config data: ") + e.what());
    }
}

void OxuBlobLoader::readFilesMapData(const uint8_t* image) {
    try {
        filesMap = parseContainerJson(image + headerSize + mainConfigLength, filesMapLength);
    } catch (const std::exception& e) {
        throw TavikFileReadFailureException(
            std::string("OxuBlobLoader::readFilesMapData: Failed to parse files map data: ") + e.what());
    }
}

void OxuBlobLoader::readFiles(const uint8_t* image, size_t length) {
    // The files map must be a JSON array; its order gives the order of the bodies after the map.
    if (!filesMap.is_array()) {
        throw TavikFileReadFailureException("OxuBlobLoader::readFiles: Invalid fileMapData");
    }
    uint64_t position = uint64_t(headerSize) + mainConfigLength + filesMapLength;
    // Each entry takes the next size bytes: in the example above the first body starts at 172, and
    // a 30-byte entry moves the next one to 202.
    for (const auto& entry : filesMap) {
        try {
            const uint32_t size = entrySize(entry);
            // position is 64-bit and size at most 2^32 - 1, so the sum cannot wrap; a body running
            // past the image end is refused.
            if (position + size > length) {
                throw std::runtime_error("OxuBlobLoader::readFiles: Invalid blob size");
            }
            const uint8_t* body = image + position;
            auto content = std::make_shared<std::vector<uint8_t>>(body, body + size);
            // Only an object whose "encrypted" key is true is deciphered; a non-boolean value
            // throws from the JSON library and fails the whole load. Entries without the key are
            // stored as they are.
            if (entry.is_object() && entry.contains("encrypted") && entry.at("encrypted").get<bool>()) {
                std::lock_guard<std::mutex> lock(_decryptMutex);
                auto crypto = Murel::Crypto::create(Murel::Crypto::OPENSSL);
                crypto->decrypt(*content);
            }
            // The fileUid is read after deciphering, so an entry without one fails only after that
            // work. With a duplicate fileUid, emplace keeps the first body, but position still
            // advances past the second.
            const std::string fileUid = entry.at("fileUid").get<std::string>();
            fileContents.emplace(fileUid, std::move(content));
            position += size;
        } catch (const std::exception& e) {
            throw TavikFileReadFailureException(
                std::string("OxuBlobLoader::readFiles: Failed to get file content: ") + e.what());
        }
    }
}

// The returned pointer shares the body with the loader and, for a registered image, with every
// other loader of it.
std::shared_ptr<std::vector<uint8_t>> OxuBlobLoader::getFileContent(const std::string& fileUid) const {
    const auto found = fileContents.find(fileUid);
    if (found == fileContents.end()) {
        throw TavikFileReadFailureException("OxuBlobLoader::getFileContent: File not found");
    }
    return found->second;
}

const std::string& OxuBlobLoader::getConfigHash() const {
    return configHash;
}

const nlohmann::json& OxuBlobLoader::getMainConfig() const {
    return mainConfig;
}

}  // namespace OxuReader
}  // namespace MUREL
