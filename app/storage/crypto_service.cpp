#include "app/storage/crypto_service.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "app/logging/logger.h"
#include "app/runtime/bounded_json.h"
#include "app/storage/base64.h"
#include "app/storage/hex.h"
#include "app/storage/utf8.h"

namespace brevina {

namespace {

constexpr const char* notInitializedMessage =
    "CryptoService not initialized. Call await CryptoService.instance.init() first.";
constexpr std::size_t blockSize = 16;

// The cipher is fetched once: OpenSSL 3 otherwise looks it up on every init.
const EVP_CIPHER* aes256Cbc() {
    static EVP_CIPHER* cipher = [] {
        EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
        return fetched ? fetched : const_cast<EVP_CIPHER*>(EVP_aes_256_cbc());
    }();
    return cipher;
}

struct CipherContextDeleter {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextDeleter>;

// AES-256-CBC with PKCS#7 padding, a fresh context per call so calls are independent.
std::string runCipher(std::string_view input, const std::uint8_t* key, const std::uint8_t* iv, bool encrypt) {
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_CipherInit_ex2(ctx.get(), aes256Cbc(), key, iv, encrypt ? 1 : 0, nullptr) != 1)
        throw std::runtime_error("Cipher set-up failed");
    std::string out(input.size() + blockSize, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    // EVP lengths are ints; feed very large inputs in pieces.
    constexpr std::size_t piece = 1 << 30;
    std::size_t total = 0;
    for (std::size_t offset = 0; offset < input.size(); offset += piece) {
        const std::size_t n = std::min(piece, input.size() - offset);
        if (EVP_CipherUpdate(ctx.get(), o + total, &written,
                             reinterpret_cast<const unsigned char*>(input.data()) + offset, static_cast<int>(n)) != 1)
            throw std::runtime_error("Cipher update failed");
        total += static_cast<std::size_t>(written);
    }
    if (EVP_CipherFinal_ex(ctx.get(), o + total, &written) != 1)
        throw std::runtime_error(encrypt ? "Encryption failed" : "Invalid padding after decryption");
    total += static_cast<std::size_t>(written);
    out.resize(total);
    return out;
}

std::string cipherLibraryName() {
    const char* version = OpenSSL_version(OPENSSL_VERSION);
    return version && *version ? version : "OpenSSL";
}

// The operations never wait, so the work is done at the call and the task only
// hands over its outcome. This way no task refers to the caller's arguments
// after the call, whenever it is awaited.
template <typename T>
Task<T> settled(std::optional<T> value, std::exception_ptr error) {
    if (error) std::rethrow_exception(error);
    co_return std::move(*value);
}

template <typename Fn, typename T = std::invoke_result_t<Fn>>
Task<T> settleNow(Fn&& fn) {
    try {
        return settled<T>(fn(), nullptr);
    } catch (...) {
        return settled<T>(std::nullopt, std::current_exception());
    }
}

}  // namespace

CryptoService& CryptoService::instance() {
    static auto* service = new CryptoService();  // lives for the whole process
    return *service;
}

CryptoService::CryptoService(std::string keySeed) : m_keySeed(std::move(keySeed)) {}

void CryptoService::requireInitialized() const {
    if (!m_initialized) throw std::logic_error(notInitializedMessage);
}

Task<void> CryptoService::init() {
    initNow();
    co_return;
}

void CryptoService::initNow() {
    Logger::info(LogTag::crypto, "Initializing...");
    if (m_initialized) return;

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    if (EVP_Digest(m_keySeed.data(), m_keySeed.size(), digest, &digestLength, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 of the key seed failed");
    const std::string hex = encodeHex(std::string_view(reinterpret_cast<const char*>(digest), digestLength));
    // Key and iv are the ASCII codes of hex digits, not the values they spell:
    // that is the stored files' format.
    for (std::size_t i = 0; i < m_key.size(); ++i) m_key[i] = static_cast<std::uint8_t>(hex[i]);
    for (std::size_t i = 0; i < m_iv.size(); ++i) m_iv[i] = static_cast<std::uint8_t>(hex[32 + i]);
    m_initialized = true;
    Logger::success(LogTag::crypto, "Initialized (" + cipherLibraryName() + ")");
}

std::string CryptoService::encryptTextNow(std::string_view plaintext) const {
    requireInitialized();
    return base64::encode(runCipher(plaintext, m_key.data(), m_iv.data(), true));
}

std::string CryptoService::decryptTextNow(std::string_view ciphertext) const {
    requireInitialized();
    std::optional<std::string> bytes = base64::decode(ciphertext);
    if (!bytes) throw std::runtime_error("Ciphertext is not valid base64");
    if (bytes->empty() || bytes->size() % blockSize != 0)
        throw std::runtime_error("Ciphertext length is not a multiple of 16 bytes");
    std::string plaintext = runCipher(*bytes, m_key.data(), m_iv.data(), false);
    if (!utf8::isValid(plaintext)) throw std::runtime_error("Decrypted text is not valid UTF-8");
    return plaintext;
}

Json CryptoService::decryptJsonNow(std::string_view ciphertext) const {
    const std::string text = decryptTextNow(ciphertext);
    try {
        return parseJson(text);
    } catch (const Json::parse_error& e) {
        // The library's message quotes the text it read; keep record content out of errors and logs.
        throw std::runtime_error("Decrypted text is not JSON (at byte " + std::to_string(e.byte) + ")");
    }
}

Task<std::string> CryptoService::encryptJson(const Json& value) const {
    return settleNow([&] {
        requireInitialized();
        return encryptTextNow(value.dump());
    });
}

Task<Json> CryptoService::decryptJson(std::string_view text) const {
    return settleNow([&] { return decryptJsonNow(text); });
}

Task<std::string> CryptoService::encryptText(std::string_view text) const {
    return settleNow([&] { return encryptTextNow(text); });
}

Task<std::string> CryptoService::decryptText(std::string_view text) const {
    return settleNow([&] { return decryptTextNow(text); });
}

}  // namespace brevina
