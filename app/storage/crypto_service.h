// CryptoService: turns JSON values and texts into printable ciphertext and back.
//
// Ciphertext text is standard base64 (no line breaks) of AES-256-CBC with PKCS#7
// padding over the UTF-8 bytes. Key and IV are derived once from the build's
// eight-character seed: hex = lowercase hex of SHA-256(seed); key = the ASCII
// bytes of hex[0..32), iv = the ASCII bytes of hex[32..48). Every build with
// the same seed reads every file written by another.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/runtime/json.h"
#include "app/runtime/task.h"

namespace brevina {

class CryptoService {
public:
    static CryptoService& instance();

    explicit CryptoService(std::string keySeed = BREVINA_KEY_SEED);
    CryptoService(const CryptoService&) = delete;
    CryptoService& operator=(const CryptoService&) = delete;

    [[nodiscard]] Task<void> init();
    // The same without a coroutine frame, for programs that run no loop.
    void initNow();
    bool isInitialized() const { return m_initialized; }

    [[nodiscard]] Task<std::string> encryptJson(const Json& value) const;
    [[nodiscard]] Task<Json> decryptJson(std::string_view text) const;
    [[nodiscard]] Task<std::string> encryptText(std::string_view text) const;
    [[nodiscard]] Task<std::string> decryptText(std::string_view text) const;

    // The same operations without a coroutine frame, for hot paths and workers.
    std::string encryptTextNow(std::string_view plaintext) const;
    std::string decryptTextNow(std::string_view ciphertext) const;
    Json decryptJsonNow(std::string_view ciphertext) const;

private:
    void requireInitialized() const;

    std::string m_keySeed;
    std::array<std::uint8_t, 32> m_key{};
    std::array<std::uint8_t, 16> m_iv{};
    bool m_initialized = false;
};

}  // namespace brevina
