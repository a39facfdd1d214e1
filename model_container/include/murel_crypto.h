#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Murel {

// A block cipher that works in place on a byte vector; the length may change
// (padding is added on encryption and removed on decryption).
class ICryptoAlgo {
public:
    virtual ~ICryptoAlgo() = default;
    virtual void encrypt(std::vector<uint8_t>& data) = 0;
    virtual void decrypt(std::vector<uint8_t>& data) = 0;
};

// TEA in electronic-codebook mode; lengths must be a multiple of 8 bytes.
class CryptoAlgoTea : public ICryptoAlgo {
public:
    CryptoAlgoTea();
    // For callers that need another first key word; the other three stay fixed.
    explicit CryptoAlgoTea(uint32_t firstKeyWord);

    void encrypt(std::vector<uint8_t>& data) override;
    void decrypt(std::vector<uint8_t>& data) override;

private:
    uint32_t keyWord0;
};

// AES-128-CBC with PKCS#7 padding through OpenSSL's EVP interface.
class CryptoAlgoOpenssl : public ICryptoAlgo {
public:
    void encrypt(std::vector<uint8_t>& data) override;
    void decrypt(std::vector<uint8_t>& data) override;
};

class Crypto {
public:
    enum AlgoType : int32_t {
        TEA = 0,
        OPENSSL = 1,
    };

    static std::shared_ptr<Crypto> create(AlgoType type);
    static std::shared_ptr<Crypto> create(const std::shared_ptr<ICryptoAlgo>& algo);

    void decrypt(std::vector<uint8_t>& data);

    explicit Crypto(std::shared_ptr<ICryptoAlgo> algo);

private:
    std::shared_ptr<ICryptoAlgo> algo;
};

}  // namespace Murel
