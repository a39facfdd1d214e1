/*
 * Tests the container loader. It parses an image held in memory or in a file: a header whose first
 * field gives its size, a main JSON config, a JSON files map, and then the file bodies back to
 * back in map order. Images come from buildImage, rawImage or packContainer. The constructor does
 * all parsing and throws a file-read-failure exception whose message names the failing step.
 * getFileContent returns shared pointers to bodies, with entries marked encrypted deciphered by
 * the OpenSSL cipher. Other tests cover the registry of permanent images, wide-character paths,
 * refused special files and loaders running on several threads.
 */
#include "murel_oxu_blob_loader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "murel_crypto.h"
#include "murel_exceptions.h"
#include "oxu_test_packer.h"
#include "support/expect_throws.h"

namespace {

using murel_test::expectThrowsWith;

using MUREL::COMMON::TavikFileReadFailureException;
using MUREL::OxuReader::OxuBlobLoader;
using murel_test::buildImage;
using murel_test::rawImage;

// Has a nested value so tests can read the parsed main config back through two keys.
const char* const kMainConfig = R"({"frameProcessorConfig":{"name":"fpConfig"}})";
// Passed to buildImage and expected back unchanged from getConfigHash.
const std::string kHash = "0123456789abcdef0123456789abcdef01234567";

std::vector<uint8_t> toBytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Uses the default OpenSSL key, which is the one the loader must decipher marked entries with.
std::string enciphered(const std::string& plain) {
    std::vector<uint8_t> data = toBytes(plain);
    Murel::CryptoAlgoOpenssl().encrypt(data);
    return std::string(data.begin(), data.end());
}

// Expects construction to fail with exactly this message.
void expectLoadError(const std::vector<uint8_t>& image, const ::testing::Matcher<const std::string&>& message,
                     bool readFiles = true) {
    // Construction happens inside the lambda so the constructor's exception is what gets matched.
    // readFiles defaults to true, so the map and bodies are parsed as well.
    expectThrowsWith<TavikFileReadFailureException>(
        [&] { OxuBlobLoader loader(image.data(), image.size(), readFiles); }, message);
}

TEST(OxuBlobLoader, ReadsHashConfigAndFilesFromMemory) {
    // Bodies follow in map order: "abc" for a, nothing for the zero-size b, then "wxyz" for c. The
    // name and fileName fields are tolerated, and encrypted false is read as plain.
    const std::string map =
        R"([{"fileUid":"a","size":3,"name":"x","fileName":"x.bin"},{"fileUid":"b","size":0},)"
        R"({"fileUid":"c","size":4,"encrypted":false}])";
    const auto image = buildImage(kMainConfig, map, "abc" "wxyz", kHash);
    OxuBlobLoader loader(image.data(), image.size(), true);

    EXPECT_EQ(loader.getConfigHash(), kHash);
    EXPECT_EQ(loader.getMainConfig().at("frameProcessorConfig").at("name"), "fpConfig");
    EXPECT_EQ(*loader.getFileContent("a"), toBytes("abc"));
    // A zero-size entry yields an empty body, not an error.
    EXPECT_TRUE(loader.getFileContent("b")->empty());
    EXPECT_EQ(*loader.getFileContent("c"), toBytes("wxyz"));
    // Bodies are shared, not copied per call.
    EXPECT_EQ(loader.getFileContent("a").get(), loader.getFileContent("a").get());
}

TEST(OxuBlobLoader, SkipsBytesBetweenFixedHeaderAndMainConfig) {
    const std::string map = R"([{"fileUid":"a","size":2}])";
    const std::string main = kMainConfig;
    // A header size of 60 is 8 bytes past the 52-byte minimum, so the loader must skip the eight X
    // bytes and find the main config at offset 60.
    const auto image = rawImage(60, static_cast<uint32_t>(main.size()), static_cast<uint32_t>(map.size()),
                                "XXXXXXXX" + main + map + "hi");
    OxuBlobLoader loader(image.data(), image.size(), true);
    EXPECT_EQ(*loader.getFileContent("a"), toBytes("hi"));
}

TEST(OxuBlobLoader, HeaderErrors) {
    // Every header failure reports this one message.
    const std::string bad = "OxuBlobLoader::readHeader: Invalid blob size";
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
    };
    const std::vector<Case> cases = {
        {"empty", {}},
        {"51 bytes", std::vector<uint8_t>(51, '0')},
        {"lengths one past the end", rawImage(52, 3, 2, "{}[]")},
        {"header size past the end", rawImage(0xFFFFFFF0u, 0, 0, "")},
        {"sum that wraps in 32 bits", rawImage(52, 0xFFFFFFFFu, 0xFFFFFFFFu, "{}[]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectLoadError(c.image, bad);
    }
    // A null pointer with a nonzero size is refused with the header message instead of being read.
    expectThrowsWith<TavikFileReadFailureException>([] { OxuBlobLoader loader(nullptr, 100, true); }, bad);
}

TEST(OxuBlobLoader, JsonDocumentErrors) {
    const std::string config = "OxuBlobLoader::readConfigurationData: Failed to parse config data: ";
    const std::string map = "OxuBlobLoader::readFilesMapData: Failed to parse files map data: ";
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        std::string prefix;
    };
    // 100000 nested arrays must be refused as a parse error of the main config.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // Both documents are parsed strictly. A comment, a second top-level value, a truncated object
    // and an out-of-range number each fail with the prefix of the document concerned.
    const std::vector<Case> cases = {
        {"empty main config", rawImage(52, 0, 0, ""), config},
        {"comment in main config", buildImage("{} // c", "[]", ""), config},
        {"two values", buildImage("{} {}", "[]", ""), config},
        {"truncated object", buildImage("{\"a\":", "[]", ""), config},
        {"number overflow", buildImage("{\"a\":1e999}", "[]", ""), config},
        {"hostile nesting", buildImage(deep, "[]", ""), config},
        {"empty files map", buildImage("{}", "", ""), map},
        {"bad files map", buildImage("{}", "[1,]", ""), map},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        expectLoadError(c.image, ::testing::StartsWith(c.prefix));
    }
    // For an empty main config, the appended parser text mentions the end of input.
    expectLoadError(rawImage(52, 0, 0, ""), ::testing::HasSubstr("end of input"));
}

TEST(OxuBlobLoader, FilesMapMustBeAnArrayOnlyWhenFilesAreRead) {
    // The files map here is a single object, not an array.
    const auto image = buildImage("{}", R"({"fileUid":"a"})", "");
    expectLoadError(image, "OxuBlobLoader::readFiles: Invalid fileMapData");
    // With readFiles false the map's type is not checked, and construction succeeds.
    OxuBlobLoader headerOnly(image.data(), image.size(), false);
    EXPECT_TRUE(headerOnly.getMainConfig().is_object());
}

TEST(OxuBlobLoader, RegisteredImageIsParsedOnceAndItsBodiesShared) {
    // A registered image must stay as it is for the life of the process: static storage.
    static const std::vector<uint8_t> plain = buildImage(kMainConfig, R"([{"fileUid":"a","size":3}])", "abc", kHash);
    // Registration is by address and size. Later loaders given exactly this pointer reuse the one
    // parse made for it.
    OxuBlobLoader::registerPermanentImage(plain.data(), plain.size());

    OxuBlobLoader first(plain.data(), plain.size(), true);
    OxuBlobLoader second(plain.data(), plain.size(), true);
    EXPECT_EQ(first.getConfigHash(), kHash);
    EXPECT_EQ(second.getMainConfig(), first.getMainConfig());
    EXPECT_EQ(*second.getFileContent("a"), toBytes("abc"));
    // Both loaders return the same body object, so the bodies are held with the registered image
    // rather than per loader.
    EXPECT_EQ(second.getFileContent("a").get(), first.getFileContent("a").get());

    // A loader that asked for no files gets none, as from an unregistered image.
    OxuBlobLoader configOnly(plain.data(), plain.size(), false);
    EXPECT_EQ(configOnly.getMainConfig(), first.getMainConfig());
    // Asking a loader built with readFiles false for a file throws, even though the registered
    // image has one.
    EXPECT_THROW(configOnly.getFileContent("a"), TavikFileReadFailureException);

    // The same bytes elsewhere are not the registered image: parsed on their own.
    const std::vector<uint8_t> copy = plain;
    OxuBlobLoader other(copy.data(), copy.size(), true);
    // The same bytes at another address get their own parse and their own body objects.
    EXPECT_NE(other.getFileContent("a").get(), first.getFileContent("a").get());
    EXPECT_EQ(*other.getFileContent("a"), toBytes("abc"));

    // A registered image that does not parse fails every time, with the same error.
    static const std::vector<uint8_t> broken = rawImage(52, 1000, 0, "{}");
    OxuBlobLoader::registerPermanentImage(broken.data(), broken.size());
    for (int i = 0; i < 2; ++i) expectLoadError(broken, "OxuBlobLoader::readHeader: Invalid blob size");
}

TEST(OxuBlobLoader, UnknownFileAndLoaderWithoutFiles) {
    const auto image = buildImage("{}", R"([{"fileUid":"a","size":1}])", "z");
    for (bool readFiles : {true, false}) {
        OxuBlobLoader loader(image.data(), image.size(), readFiles);
        // With readFiles true, "missing" is not in the map. With false, even the listed "a" is
        // absent, since no bodies were loaded.
        const std::string uid = readFiles ? "missing" : "a";
        expectThrowsWith<TavikFileReadFailureException>([&] { loader.getFileContent(uid); },
                                                        "OxuBlobLoader::getFileContent: File not found");
    }
    const auto empty = buildImage("{}", "[]", "");
    OxuBlobLoader none(empty.data(), empty.size(), true);
    // An empty map with an empty uid also throws.
    EXPECT_THROW(none.getFileContent(""), TavikFileReadFailureException);
}

TEST(OxuBlobLoader, EntryErrors) {
    // Entry failures are wrapped: this outer prefix is followed by the inner exception's message.
    const std::string prefix = "OxuBlobLoader::readFiles: Failed to get file content: ";
    struct Case {
        const char* what;
        std::string map;
        std::string bodies;
        std::string inner;  // empty: only the prefix is checked
    };
    const std::vector<Case> cases = {
        {"body one byte past the end", R"([{"fileUid":"a","size":4}])", "abc",
         "OxuBlobLoader::readFiles: Invalid blob size"},
        {"second body past the end", R"([{"fileUid":"a","size":2},{"fileUid":"b","size":2}])", "abc",
         "OxuBlobLoader::readFiles: Invalid blob size"},
        {"size beyond uint32 as float", R"([{"fileUid":"a","size":1e300}])", "",
         "OxuBlobLoader::readFiles: Invalid file size"},
        {"negative float size", R"([{"fileUid":"a","size":-5.5}])", "", "OxuBlobLoader::readFiles: Invalid file size"},
        {"missing size", R"([{"fileUid":"a"}])", "", ""},
        {"size as text", R"([{"fileUid":"a","size":"1"}])", "a", ""},
        {"missing fileUid", R"([{"size":1}])", "a", ""},
        {"fileUid not a string", R"([{"fileUid":7,"size":1}])", "a", ""},
        {"entry not an object", R"([3])", "", ""},
        {"encrypted not a boolean", R"([{"fileUid":"a","size":1,"encrypted":"yes"}])", "a", ""},
        {"enciphered empty body", R"([{"fileUid":"a","size":0,"encrypted":true}])", "", "Invalid input argument"},
        {"enciphered body not whole blocks", R"([{"fileUid":"a","size":15,"encrypted":true}])",
         std::string(15, 'q'), "CryptoAlgoOpenssl::decrypt: Failed to decrypt"},
        {"enciphered body with bad padding", R"([{"fileUid":"a","size":16,"encrypted":true}])",
         std::string(16, 'q'), "CryptoAlgoOpenssl::decrypt: Failed to decrypt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto image = buildImage("{}", c.map, c.bodies);
        if (c.inner.empty()) {
            expectLoadError(image, ::testing::StartsWith(prefix));
        } else {
            expectLoadError(image, prefix + c.inner);
        }
    }
}

TEST(OxuBlobLoader, BodyEndingExactlyAtTheEndAndTrailingBytes) {
    // A body ending on the image's last byte is accepted, and bytes after the last body are
    // ignored.
    const auto exact = buildImage("{}", R"([{"fileUid":"a","size":3}])", "abc");
    OxuBlobLoader loader(exact.data(), exact.size(), true);
    EXPECT_EQ(*loader.getFileContent("a"), toBytes("abc"));

    const auto trailing = buildImage("{}", R"([{"fileUid":"a","size":2}])", "abc");
    OxuBlobLoader withTail(trailing.data(), trailing.size(), true);
    EXPECT_EQ(*withTail.getFileContent("a"), toBytes("ab"));
}

TEST(OxuBlobLoader, DuplicateUidKeepsFirstBodyAndStillAdvances) {
    const auto image = buildImage(
        "{}", R"([{"fileUid":"a","size":2},{"fileUid":"a","size":3},{"fileUid":"b","size":1}])", "11" "222" "3");
    OxuBlobLoader loader(image.data(), image.size(), true);
    EXPECT_EQ(*loader.getFileContent("a"), toBytes("11"));
    EXPECT_EQ(*loader.getFileContent("b"), toBytes("3"));
}

TEST(OxuBlobLoader, DeciphersMarkedEntries) {
    const std::string plain = "{\"weights\": [1, 2, 3]}";
    const std::string body = enciphered(plain);
    // The map's size is the cipher text length, not the plaintext length. The plain entry p starts
    // right after the cipher text.
    const std::string map = R"([{"fileUid":"e","size":)" + std::to_string(body.size()) +
                            R"(,"encrypted":true},{"fileUid":"p","size":5}])";
    const auto image = buildImage("{}", map, body + "plain");
    OxuBlobLoader loader(image.data(), image.size(), true);
    EXPECT_EQ(*loader.getFileContent("e"), toBytes(plain));
    EXPECT_EQ(*loader.getFileContent("p"), toBytes("plain"));
}

TEST(OxuBlobLoader, ReadsFromFileAndReportsUnopenablePath) {
    murel_test::TempDir dir;
    const auto image = buildImage(kMainConfig, R"([{"fileUid":"a","size":3}])", "abc", kHash);
    const auto path = dir.path() / "model.oxu";
    murel_test::writeBytes(path, std::string(image.begin(), image.end()));

    // This constructor reads the image from a path given as a wide string.
    OxuBlobLoader loader(path.wstring(), true);
    EXPECT_EQ(loader.getConfigHash(), kHash);
    EXPECT_EQ(*loader.getFileContent("a"), toBytes("abc"));

    // Non-ASCII names reach the file system as UTF-8.
    std::filesystem::copy_file(path, dir.path() / std::filesystem::u8path("mod\xc3\xa9le.oxu"));
    const std::wstring wide = dir.path().wstring() + L"/mod\u00e9le.oxu";
    EXPECT_EQ(*OxuBlobLoader(wide, true).getFileContent("a"), toBytes("abc"));

    const std::wstring missing = dir.path().wstring() + L"/absent\u0141.oxu";
    // Each wide character is narrowed to its low byte in the message (U+0141 -> 0x41).
    expectThrowsWith<TavikFileReadFailureException>(
        [&] { OxuBlobLoader absent(missing, true); },
        "OxuBlobLoader::OxuBlobLoader: failed to open the oxu file: " + dir.path().string() + "/absentA.oxu");
    // A directory path cannot be loaded either.
    EXPECT_THROW(OxuBlobLoader(dir.path().wstring(), true), TavikFileReadFailureException);
}

// Files that are not regular, or far larger than any container, are refused
// at once: reading them would grow memory without end or block for ever.
TEST(OxuBlobLoader, RefusesSpecialAndOversizedFiles) {
    murel_test::TempDir dir;
    const auto fifo = dir.path() / "pipe.oxu";
    // mkfifo must succeed or the test stops here, and the fifo never gets a writer.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto huge = dir.path() / "huge.oxu";
    { std::ofstream create(huge); }
    // The file is one byte past 256 MiB, a size refused as too large.
    std::filesystem::resize_file(huge, (std::uintmax_t{256} << 20) + 1);  // sparse: takes no disk space

    struct Case {
        std::filesystem::path path;
        const char* error;
    };
    const Case cases[] = {
        {"/dev/zero", "OxuBlobLoader::OxuBlobLoader: failed to open the oxu file: "},
        {fifo, "OxuBlobLoader::OxuBlobLoader: failed to open the oxu file: "},
        {huge, "OxuBlobLoader::OxuBlobLoader: the oxu file is too large: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        expectThrowsWith<TavikFileReadFailureException>([&] { OxuBlobLoader loader(c.path.wstring(), true); },
                                                        c.error + c.path.string());
    }
}

TEST(OxuBlobLoader, ReadsContainersWrittenByThePacker) {
    const std::string weights(1000, '\x07');
    // Built by the packer with the container AES key and IV: one plain JSON entry, a 1000-byte
    // encrypted entry, and a one-byte encrypted entry with an empty name.
    const auto image = murel_test::packContainer(
        kMainConfig,
        {{"uid-json", "{\"k\": 1}", false, "FrameProcessorCfg.json"},
         {"uid-enc", weights, true, "znr.thw"},
         {"uid-enc-short", "x", true, ""}},
        MUREL_CONTAINER_AES_KEY_HEX, MUREL_CONTAINER_AES_IV_HEX);
    OxuBlobLoader loader(image.data(), image.size(), true);
    EXPECT_EQ(loader.getMainConfig(), nlohmann::json::parse(kMainConfig));
    // The packer fills in a config hash; only its 40-character length is checked.
    EXPECT_EQ(loader.getConfigHash().size(), 40u);
    EXPECT_EQ(*loader.getFileContent("uid-json"), toBytes("{\"k\": 1}"));
    EXPECT_EQ(*loader.getFileContent("uid-enc"), toBytes(weights));
    EXPECT_EQ(*loader.getFileContent("uid-enc-short"), toBytes("x"));
}

TEST(OxuBlobLoaderConcurrency, LoadersBuiltOnSeveralThreadsDecipherIndependently) {
    std::string body;
    std::string map = "[";
    std::vector<std::string> plains;
    for (int i = 0; i < 8; ++i) {
        // The plaintexts run from 100 to 359 bytes, each filled with a different letter, so the
        // cipher bodies differ in size and content.
        plains.push_back(std::string(100 + i * 37, static_cast<char>('a' + i)));
        const std::string enc = enciphered(plains.back());
        body += enc;
        // A comma goes before every entry but the first.
        map += std::string(i ? "," : "") + R"({"fileUid":"f)" + std::to_string(i) + R"(","size":)" +
               std::to_string(enc.size()) + R"(,"encrypted":true})";
    }
    map += "]";
    const auto image = buildImage("{}", map, body);

    std::vector<std::thread> threads;
    // Each thread counts its successful rounds in its own slot of ok.
    std::vector<int> ok(4, 0);
    for (size_t t = 0; t < ok.size(); ++t) {
        // Four threads each build five loaders from the same unregistered image and decipher all
        // eight entries.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                OxuBlobLoader loader(image.data(), image.size(), true);
                bool same = true;
                for (int i = 0; i < 8; ++i) {
                    same = same && *loader.getFileContent("f" + std::to_string(i)) == toBytes(plains[i]);
                }
                ok[t] += same ? 1 : 0;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    // Every thread must have matched all eight entries in all five rounds.
    for (int count : ok) EXPECT_EQ(count, 5);
}

}  // namespace
