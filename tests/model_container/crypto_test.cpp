/*
 * Tests the cipher classes and the Crypto factory. CryptoAlgoOpenssl round-trips data padded to
 * whole 16-byte blocks, and CryptoAlgoTea round-trips while refusing odd lengths. Both must
 * produce exactly the cipher text written by the container packer script, run as a separate
 * process. Crypto::create builds a decryptor from an enum value or an existing algorithm object
 * and refuses a null algorithm.
 */
#include "murel_crypto.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "oxu_test_packer.h"
#include "support/expect_throws.h"

namespace {

using murel_test::expectThrowsWith;

using Murel::Crypto;
using Murel::CryptoAlgoOpenssl;
using Murel::CryptoAlgoTea;

// Gives deterministic, non-constant bytes: byte i is (i*31+7) mod 256, so the vector starts 7, 38,
// 69.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 31 + 7);
    return v;
}

// Independent implementation: the packer's ciphers must agree with the library's.
std::vector<uint8_t> encipherWithPacker(const std::string& algo, const std::vector<uint8_t>& plain) {
    murel_test::TempDir dir;
    // The plaintext goes to "in" inside a fresh temporary directory, and the script's cipher text
    // is read back from "out" there.
    murel_test::writeBytes(dir.path() / "in", std::string(plain.begin(), plain.end()));
    // Only "aes" selects the AES key; any other algo string gets the TEA key. The IV is passed in
    // both cases.
    const std::string key = algo == "aes" ? MUREL_CONTAINER_AES_KEY_HEX : MUREL_CONTAINER_TEA_KEY_HEX;
    // The shell command names the interpreter and source tree through build-time macros and
    // single-quotes the paths.
    const std::string command = std::string(MUREL_PYTHON " '") + MUREL_SOURCE_DIR +
                                "/tools/container/oxu_pack.py' encipher --algo " + algo + " --key-hex " + key +
                                " --iv-hex " + MUREL_CONTAINER_AES_IV_HEX + " '" + (dir.path() / "in").string() +
                                "' '" + (dir.path() / "out").string() + "'";
    // A nonzero exit fails the test and prints the full command.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return murel_test::readBytes(dir.path() / "out");
}

TEST(CryptoAlgoOpenssl, RoundTripAndPaddedLength) {
    for (size_t n : {1u, 15u, 16u, 17u, 100u, 4096u}) {
        SCOPED_TRACE(n);
        const auto plain = pattern(n);
        auto data = plain;
        CryptoAlgoOpenssl aes;
        aes.encrypt(data);
        // The padded length is the next multiple of 16 strictly above n. For example, 15 becomes
        // 16, 16 and 17 become 32, and 4096 becomes 4112.
        EXPECT_EQ(data.size(), 16 * (n / 16 + 1));
        EXPECT_NE(data, plain);
        aes.decrypt(data);
        EXPECT_EQ(data, plain);
    }
}

TEST(CryptoAlgoOpenssl, MatchesThePackersCipher) {
    const auto plain = pattern(37);
    auto data = plain;
    CryptoAlgoOpenssl().encrypt(data);
    EXPECT_EQ(encipherWithPacker("aes", plain), data);
}

TEST(CryptoAlgoOpenssl, Errors) {
    CryptoAlgoOpenssl aes;
    std::vector<uint8_t> empty;
    // Empty input is refused with invalid_argument in both directions.
    expectThrowsWith<std::invalid_argument>([&] { aes.decrypt(empty); },
                                            "CryptoAlgoOpenssl::decrypt: Invalid input argument");
    expectThrowsWith<std::invalid_argument>([&] { aes.encrypt(empty); },
                                            "CryptoAlgoOpenssl::encrypt: Invalid input argument");
    // Lengths that are not whole 16-byte blocks cannot be decrypted and raise runtime_error.
    for (size_t n : {1u, 15u, 17u, 31u}) {
        auto data = pattern(n);
        expectThrowsWith<std::runtime_error>([&] { aes.decrypt(data); },
                                             "CryptoAlgoOpenssl::decrypt: Failed to decrypt");
    }
    auto tampered = pattern(20);
    aes.encrypt(tampered);
    tampered.back() ^= 0x5A;  // breaks the padding of the last block
    expectThrowsWith<std::runtime_error>([&] { aes.decrypt(tampered); },
                                         "CryptoAlgoOpenssl::decrypt: Failed to decrypt");
}

TEST(CryptoAlgoTea, RoundTripAgreesWithPackerAndChecksLength) {
    const auto plain = pattern(64);
    auto data = plain;
    CryptoAlgoTea tea;
    tea.encrypt(data);
    // The default-constructed key must agree with the packer's TEA key.
    EXPECT_EQ(data, encipherWithPacker("tea", plain));
    tea.decrypt(data);
    EXPECT_EQ(data, plain);

    // Another first key word gives another cipher text.
    auto other = plain;
    CryptoAlgoTea(0x01020304u).encrypt(other);
    auto mine = plain;
    tea.encrypt(mine);
    EXPECT_NE(other, mine);

    // An empty buffer passes through both directions unchanged, unlike with the OpenSSL cipher.
    std::vector<uint8_t> empty;
    tea.encrypt(empty);
    tea.decrypt(empty);
    EXPECT_TRUE(empty.empty());
    // Odd lengths throw logic_error from both encrypt and decrypt.
    for (size_t n : {1u, 7u, 9u}) {
        auto odd = pattern(n);
        expectThrowsWith<std::logic_error>([&] { tea.decrypt(odd); }, "buffer size should be even");
        expectThrowsWith<std::logic_error>([&] { tea.encrypt(odd); }, "buffer size should be even");
    }
}

TEST(Crypto, CreateAndDecrypt) {
    auto plain = pattern(24);
    auto aesData = plain;
    CryptoAlgoOpenssl().encrypt(aesData);
    // The decryptor is picked by enum value and decrypts in place.
    Crypto::create(Crypto::OPENSSL)->decrypt(aesData);
    EXPECT_EQ(aesData, plain);

    auto teaData = plain;
    CryptoAlgoTea().encrypt(teaData);
    Crypto::create(Crypto::TEA)->decrypt(teaData);
    EXPECT_EQ(teaData, plain);

    auto wrapped = plain;
    CryptoAlgoTea(7).encrypt(wrapped);
    // create can also wrap an existing algorithm object. The same key word 7 on both sides lets
    // the round trip succeed.
    Crypto::create(std::make_shared<CryptoAlgoTea>(7))->decrypt(wrapped);
    EXPECT_EQ(wrapped, plain);

    // Enum value 2 maps to no algorithm and fails with the same message as a null shared_ptr.
    expectThrowsWith<std::invalid_argument>([] { Crypto::create(static_cast<Crypto::AlgoType>(2)); },
                                            "Null crypto algorithm pointer.");
    expectThrowsWith<std::invalid_argument>([] { Crypto::create(std::shared_ptr<Murel::ICryptoAlgo>()); },
                                            "Null crypto algorithm pointer.");
    std::vector<uint8_t> empty;
    // Crypto refuses an empty buffer itself, even for TEA, whose own decrypt accepts one.
    expectThrowsWith<std::invalid_argument>([&] { Crypto::create(Crypto::TEA)->decrypt(empty); },
                                            "Invalid input argument");
}

}  // namespace
