#include "app/media/aes_ctr.h"

#include <openssl/evp.h>

#include <array>
#include <climits>
#include <memory>
#include <stdexcept>

namespace brevina {

namespace {

// Fetched once: looking a cipher up by name on every segment costs more than
// a small segment's decryption.
const EVP_CIPHER* cipherForKeyLength(std::size_t length) {
    static EVP_CIPHER* const aes128 = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
    static EVP_CIPHER* const aes192 = EVP_CIPHER_fetch(nullptr, "AES-192-CTR", nullptr);
    static EVP_CIPHER* const aes256 = EVP_CIPHER_fetch(nullptr, "AES-256-CTR", nullptr);
    switch (length) {
        case 16: return aes128;
        case 24: return aes192;
        case 32: return aes256;
        default:
            throw std::invalid_argument("AES key must be 16, 24 or 32 bytes, not " + std::to_string(length));
    }
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

}  // namespace

void aesCtrTransformInPlace(std::string_view key, std::string_view iv, unsigned char* data, std::size_t size) {
    const EVP_CIPHER* cipher = cipherForKeyLength(key.size());
    if (iv.size() > 16) throw std::invalid_argument("AES-CTR iv must be at most 16 bytes, not " + std::to_string(iv.size()));
    if (!cipher) throw std::runtime_error("AES-CTR is not available");
    std::array<unsigned char, 16> counter{};  // a shorter iv is padded with zero bytes
    std::copy(iv.begin(), iv.end(), counter.begin());

    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> context(EVP_CIPHER_CTX_new());
    if (!context ||
        EVP_EncryptInit_ex2(context.get(), cipher, reinterpret_cast<const unsigned char*>(key.data()), counter.data(),
                            nullptr) != 1)
        throw std::runtime_error("AES-CTR setup failed");
    // OpenSSL's counter mode increments the whole 16-byte block big-endian,
    // which is the counter this format uses. Update takes an int length.
    constexpr std::size_t chunk = std::size_t(1) << 30;
    for (std::size_t done = 0; done < size;) {
        const std::size_t n = std::min(chunk, size - done);
        int written = 0;
        if (EVP_EncryptUpdate(context.get(), data + done, &written, data + done, static_cast<int>(n)) != 1 ||
            static_cast<std::size_t>(written) != n)
            throw std::runtime_error("AES-CTR failed");
        done += n;
    }
}

std::string aesCtrTransform(std::string_view key, std::string_view iv, std::string_view data) {
    std::string out(data);
    aesCtrTransformInPlace(key, iv, reinterpret_cast<unsigned char*>(out.data()), out.size());
    return out;
}

}  // namespace brevina
