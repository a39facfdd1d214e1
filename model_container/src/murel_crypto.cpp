/*
 * Supplies the two ciphers behind the crypto front. Three 32-digit hex strings given by the build
 * are checked and turned into 16-byte arrays at compile time: an AES key and IV, and a TEA key
 * whose four big-endian words feed TEA. CryptoAlgoTea enciphers each 8-byte block on its own, with
 * the data read as little-endian words. CryptoAlgoOpenssl runs AES-128-CBC in place through an EVP
 * context that is freed on every exit. Crypto::create picks one of them by AlgoType or takes a
 * caller's, and Crypto::decrypt refuses an empty buffer before forwarding to it.
 */
#include "murel_crypto.h"

#include <openssl/evp.h>

#include <array>
#include <climits>
#include <stdexcept>

#ifndef MUREL_CONTAINER_AES_KEY_HEX
#error "MUREL_CONTAINER_AES_KEY_HEX must be set by the build"
#endif
#ifndef MUREL_CONTAINER_AES_IV_HEX
#error "MUREL_CONTAINER_AES_IV_HEX must be set by the build"
#endif
#ifndef MUREL_CONTAINER_TEA_KEY_HEX
#error "MUREL_CONTAINER_TEA_KEY_HEX must be set by the build"
#endif

namespace Murel {

namespace {

constexpr bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Only valid after isHexDigit has accepted c. Digits are tested first, then uppercase letters up
// to 'F', and anything above falls to lowercase, so both 'b' and 'B' give 11.
constexpr uint8_t hexValue(char c) {
    return static_cast<uint8_t>(c <= '9' ? c - '0' : (c <= 'F' ? c - 'A' + 10 : c - 'a' + 10));
}

template <size_t N>
constexpr bool isKeyHex(const char (&text)[N]) {
    // N counts the literal's terminating null, so 33 means exactly 32 digits, two per key byte; a
    // shorter or longer string fails the static_assert below.
    if (N != 33) return false;
    for (size_t i = 0; i + 1 < N; ++i) {
        if (!isHexDigit(text[i])) return false;
    }
    return true;
}

constexpr std::array<uint8_t, 16> bytesFromHex(const char* text) {
    std::array<uint8_t, 16> bytes{};
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Byte i comes from digits 2i and 2i+1, high nibble first: the pair "3f" becomes 0x3F.
        bytes[i] = static_cast<uint8_t>(hexValue(text[2 * i]) << 4 | hexValue(text[2 * i + 1]));
    }
    return bytes;
}

static_assert(isKeyHex(MUREL_CONTAINER_AES_KEY_HEX), "AES key must be 32 hex digits");
static_assert(isKeyHex(MUREL_CONTAINER_AES_IV_HEX), "AES IV must be 32 hex digits");
static_assert(isKeyHex(MUREL_CONTAINER_TEA_KEY_HEX), "TEA key must be 32 hex digits");

constexpr std::array<uint8_t, 16> keyData = bytesFromHex(MUREL_CONTAINER_AES_KEY_HEX);
constexpr std::array<uint8_t, 16> ivData = bytesFromHex(MUREL_CONTAINER_AES_IV_HEX);
constexpr std::array<uint8_t, 16> teaKeyBytes = bytesFromHex(MUREL_CONTAINER_TEA_KEY_HEX);

// Key words are read big-endian: word i takes bytes 4i to 4i+3, with the first byte highest. The
// data blocks below are read little-endian instead, and changing either order changes every
// result.
constexpr uint32_t teaKeyWord(size_t index) {
    return uint32_t(teaKeyBytes[4 * index]) << 24 | uint32_t(teaKeyBytes[4 * index + 1]) << 16 |
           uint32_t(teaKeyBytes[4 * index + 2]) << 8 | uint32_t(teaKeyBytes[4 * index + 3]);
}

constexpr uint32_t kTeaDelta = 0x9E3779B9u;
constexpr int kTeaCycles = 32;

// Block halves are little-endian: bytes 0 to 3 form v0 and bytes 4 to 7 form v1, and storeLe32
// writes them back the same way.
uint32_t loadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void storeLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

// Frees the context on every path out of a cipher call.
struct CipherContext {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
    CipherContext() = default;
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;
};

}  // namespace

// ---- TEA ----

CryptoAlgoTea::CryptoAlgoTea() : keyWord0(teaKeyWord(0)) {}

CryptoAlgoTea::CryptoAlgoTea(uint32_t firstKeyWord) : keyWord0(firstKeyWord) {}

void CryptoAlgoTea::encrypt(std::vector<uint8_t>& data) {
    // Each 8-byte block is enciphered independently, so a length that is not a multiple of 8 is
    // refused instead of padded; an empty vector passes and is left as it is.
    if (data.size() % 8 != 0) {
        throw std::logic_error("buffer size should be even");
    }
    const uint32_t k0 = keyWord0, k1 = teaKeyWord(1), k2 = teaKeyWord(2), k3 = teaKeyWord(3);
    for (size_t offset = 0; offset < data.size(); offset += 8) {
        uint32_t v0 = loadLe32(&data[offset]);
        uint32_t v1 = loadLe32(&data[offset + 4]);
        uint32_t sum = 0;
        // Each of the 32 cycles adds the round constant to sum with uint32 wrap-around, then
        // updates v0 from v1 and v1 from the new v0.
        for (int i = 0; i < kTeaCycles; ++i) {
            sum += kTeaDelta;
            v0 += ((v1 << 4) + k0) ^ (v1 + sum) ^ ((v1 >> 5) + k1);
            v1 += ((v0 << 4) + k2) ^ (v0 + sum) ^ ((v0 >> 5) + k3);
        }
        storeLe32(&data[offset], v0);
        storeLe32(&data[offset + 4], v1);
    }
}

void CryptoAlgoTea::decrypt(std::vector<uint8_t>& data) {
    if (data.size() % 8 != 0) {
        throw std::logic_error("buffer size should be even");
    }
    const uint32_t k0 = keyWord0, k1 = teaKeyWord(1), k2 = teaKeyWord(2), k3 = teaKeyWord(3);
    for (size_t offset = 0; offset < data.size(); offset += 8) {
        uint32_t v0 = loadLe32(&data[offset]);
        uint32_t v1 = loadLe32(&data[offset + 4]);
        // Decryption starts from the sum the encryption ended with, 32 times the constant modulo
        // 2^32. It undoes the cycles in reverse order: v1 first, then v0, then the sum steps back.
        uint32_t sum = kTeaDelta * kTeaCycles;
        for (int i = 0; i < kTeaCycles; ++i) {
            v1 -= ((v0 << 4) + k2) ^ (v0 + sum) ^ ((v0 >> 5) + k3);
            v0 -= ((v1 << 4) + k0) ^ (v1 + sum) ^ ((v1 >> 5) + k1);
            sum -= kTeaDelta;
        }
        storeLe32(&data[offset], v0);
        storeLe32(&data[offset + 4], v1);
    }
}

// ---- AES-128-CBC ----

void CryptoAlgoOpenssl::decrypt(std::vector<uint8_t>& data) {
    // Empty input is refused before any context is made; the ciphertext is deciphered in place and
    // shrunk to the plaintext length.
    if (data.empty()) {
        throw std::invalid_argument("CryptoAlgoOpenssl::decrypt: Invalid input argument");
    }
    CipherContext context;
    if (context.ctx == nullptr) {
        throw std::runtime_error("CryptoAlgoOpenssl::decrypt: Failed to allocate context");
    }
    const char* failure = "CryptoAlgoOpenssl::decrypt: Failed to decrypt";
    if (EVP_DecryptInit_ex(context.ctx, EVP_aes_128_cbc(), nullptr, keyData.data(), ivData.data()) != 1) {
        throw std::runtime_error(failure);
    }
    // CBC ciphertext must be whole blocks; for AES-128 the block size is 16, so a 40-byte body is
    // refused here.
    const int blockSize = EVP_CIPHER_CTX_get_block_size(context.ctx);
    // The EVP calls count in int: a body that does not fit is refused rather than truncated.
    if (blockSize <= 0 || data.size() % static_cast<size_t>(blockSize) != 0 ||
        data.size() > static_cast<size_t>(INT_MAX)) {
        throw std::runtime_error(failure);
    }
    int updateCount = 0;
    // Input and output share the buffer. EVP holds back the last block until the final call checks
    // its padding, so updateCount can be one block short of the input.
    if (EVP_DecryptUpdate(context.ctx, data.data(), &updateCount, data.data(), static_cast<int>(data.size())) != 1) {
        throw std::runtime_error(failure);
    }
    int finalCount = 0;
    // The final call writes the held-back block, without its padding, right after the update
    // output, and it fails on bad padding such as a wrong key or a corrupt body gives. Example: 32
    // bytes of ciphertext whose last block ends in five bytes of padding give updateCount 16 and
    // finalCount 11, so the vector becomes 27 bytes.
    if (EVP_DecryptFinal_ex(context.ctx, data.data() + updateCount, &finalCount) != 1) {
        throw std::runtime_error(failure);
    }
    data.resize(static_cast<size_t>(updateCount) + static_cast<size_t>(finalCount));
}

void CryptoAlgoOpenssl::encrypt(std::vector<uint8_t>& data) {
    if (data.empty()) {
        throw std::invalid_argument("CryptoAlgoOpenssl::encrypt: Invalid input argument");
    }
    CipherContext context;
    if (context.ctx == nullptr) {
        throw std::runtime_error("CryptoAlgoOpenssl::encrypt: Failed to allocate context");
    }
    const char* failure = "CryptoAlgoOpenssl::encrypt: Failed to encrypt";
    try {
        if (EVP_EncryptInit_ex(context.ctx, EVP_aes_128_cbc(), nullptr, keyData.data(), ivData.data()) != 1) {
            throw std::runtime_error(failure);
        }
        const int blockSize = EVP_CIPHER_CTX_get_block_size(context.ctx);
        const size_t plainLength = data.size();
        // Keeps plainLength plus one block within int, the counting type of the EVP calls, since
        // PKCS#7 adds between one byte and a whole block of padding.
        if (blockSize <= 0 || plainLength > static_cast<size_t>(INT_MAX - blockSize)) {
            throw std::runtime_error(failure);
        }
        // Room for the padding block that the final call appends.
        data.resize(plainLength + static_cast<size_t>(blockSize), 0);
        int updateCount = 0;
        // Only the first plainLength bytes are plaintext; the zeroed tail is just room for output.
        if (EVP_EncryptUpdate(context.ctx, data.data(), &updateCount, data.data(), static_cast<int>(plainLength)) != 1) {
            throw std::runtime_error(failure);
        }
        int finalCount = 0;
        if (EVP_EncryptFinal_ex(context.ctx, data.data() + updateCount, &finalCount) != 1) {
            throw std::runtime_error(failure);
        }
        // Padding always adds at least one byte: with 16-byte blocks, 20 bytes end as 32, and 16
        // bytes end as 32 too.
        data.resize(static_cast<size_t>(updateCount) + static_cast<size_t>(finalCount));
    } catch (const std::bad_alloc&) {
        throw std::runtime_error(failure);
    }
}

// ---- front ----

Crypto::Crypto(std::shared_ptr<ICryptoAlgo> algo) : algo(std::move(algo)) {}

// An AlgoType outside the two listed leaves algo null, so the overload below throws
// invalid_argument instead of building a front without a cipher.
std::shared_ptr<Crypto> Crypto::create(AlgoType type) {
    std::shared_ptr<ICryptoAlgo> algo;
    switch (type) {
        case TEA:
            algo = std::make_shared<CryptoAlgoTea>();
            break;
        case OPENSSL:
            algo = std::make_shared<CryptoAlgoOpenssl>();
            break;
        default:
            break;
    }
    return create(algo);
}

std::shared_ptr<Crypto> Crypto::create(const std::shared_ptr<ICryptoAlgo>& algo) {
    if (!algo) {
        throw std::invalid_argument("Null crypto algorithm pointer.");
    }
    return std::make_shared<Crypto>(algo);
}

// Empty data is refused here for every cipher; TEA on its own would accept it as zero blocks.
void Crypto::decrypt(std::vector<uint8_t>& data) {
    if (data.empty()) {
        throw std::invalid_argument("Invalid input argument");
    }
    algo->decrypt(data);
}

}  // namespace Murel
