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

// One context per thread. Every call starts its own counter from its iv; the
// key schedule is kept while the key stays the same (the segments of one
// stream), which matters for small segments.
class ThreadCipher {
public:
    EVP_CIPHER_CTX* start(const EVP_CIPHER* cipher, std::string_view key, const unsigned char* iv) {
        if (!m_context) m_context.reset(EVP_CIPHER_CTX_new());
        if (!m_context) throw std::runtime_error("AES-CTR context could not be created");
        const bool sameKey = m_cipher == cipher && m_key == key;
        m_cipher = nullptr;  // until this setup has succeeded
        const int ok = sameKey ? EVP_EncryptInit_ex2(m_context.get(), nullptr, nullptr, iv, nullptr)
                               : EVP_EncryptInit_ex2(m_context.get(), cipher,
                                                     reinterpret_cast<const unsigned char*>(key.data()), iv, nullptr);
        if (ok != 1) throw std::runtime_error("AES-CTR setup failed");
        m_cipher = cipher;
        if (!sameKey) m_key.assign(key);
        return m_context.get();
    }

private:
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter> m_context;
    const EVP_CIPHER* m_cipher = nullptr;
    std::string m_key;
};

// Adds `blocks` to the 16-byte big-endian counter, wrapping at the top.
void advanceCounter(std::array<unsigned char, 16>& counter, std::uint64_t blocks) {
    unsigned carry = 0;
    for (int i = 15; i >= 0; --i) {
        const unsigned sum = counter[static_cast<std::size_t>(i)] + static_cast<unsigned>(blocks & 0xFF) + carry;
        counter[static_cast<std::size_t>(i)] = static_cast<unsigned char>(sum & 0xFF);
        carry = sum >> 8;
        blocks >>= 8;
    }
}

void transformWith(EVP_CIPHER_CTX* context, unsigned char* data, std::size_t size) {
    // OpenSSL's counter mode increments the whole 16-byte block big-endian,
    // which is the counter this format uses. Update takes an int length.
    constexpr std::size_t chunk = std::size_t(1) << 30;
    for (std::size_t done = 0; done < size;) {
        const std::size_t n = std::min(chunk, size - done);
        int written = 0;
        if (EVP_EncryptUpdate(context, data + done, &written, data + done, static_cast<int>(n)) != 1 ||
            static_cast<std::size_t>(written) != n)
            throw std::runtime_error("AES-CTR failed");
        done += n;
    }
}

}  // namespace

void aesCtrTransformAtOffset(std::string_view key, std::string_view iv, std::uint64_t offset, unsigned char* data,
                             std::size_t size) {
    const EVP_CIPHER* cipher = cipherForKeyLength(key.size());
    if (iv.size() > 16) throw std::invalid_argument("AES-CTR iv must be at most 16 bytes, not " + std::to_string(iv.size()));
    if (!cipher) throw std::runtime_error("AES-CTR is not available");
    std::array<unsigned char, 16> counter{};  // a shorter iv is padded with zero bytes
    std::copy(iv.begin(), iv.end(), counter.begin());
    advanceCounter(counter, offset / 16);

    thread_local ThreadCipher threadCipher;
    EVP_CIPHER_CTX* context = threadCipher.start(cipher, key, counter.data());
    if (const std::size_t skip = offset % 16) {
        std::array<unsigned char, 16> discarded{};
        transformWith(context, discarded.data(), skip);
    }
    transformWith(context, data, size);
}

void aesCtrTransformInPlace(std::string_view key, std::string_view iv, unsigned char* data, std::size_t size) {
    aesCtrTransformAtOffset(key, iv, 0, data, size);
}

std::string aesCtrTransform(std::string_view key, std::string_view iv, std::string_view data) {
    std::string out(data);
    aesCtrTransformInPlace(key, iv, reinterpret_cast<unsigned char*>(out.data()), out.size());
    return out;
}

}  // namespace brevina
