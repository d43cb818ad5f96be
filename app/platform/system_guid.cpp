/*
 * Derives a stable UUID-shaped text from the contents of a machine-id file. The text is parsed
 * into 16 bytes, these key an HMAC over the application's constant, and the start of the digest is
 * marked and printed. Input that does not parse, or a failed HMAC, gives an absent result rather
 * than an exception.
 */
#include "app/platform/system_guid.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>

namespace brevina::platform {

namespace {

// This application's own 128-bit id: the message of the HMAC. Not a secret;
// it only makes the derived identifier differ from other applications'.
constexpr std::array<std::uint8_t, 16> applicationKey = {0x36, 0x49, 0x0b, 0x86, 0x9f, 0xde, 0x42, 0xa5,
                                                         0x8a, 0x7d, 0x2c, 0xbe, 0x03, 0x4e, 0x35, 0x87};

std::optional<std::array<std::uint8_t, 16>> parseMachineId(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    if (text.size() != 32) return std::nullopt;
    std::array<std::uint8_t, 16> id{};
    for (std::size_t i = 0; i < 32; ++i) {
        const char c = text[i];
        int nibble;
        if (c >= '0' && c <= '9')
            nibble = c - '0';
        else if (c >= 'a' && c <= 'f')
            nibble = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            nibble = c - 'A' + 10;
        else
            return std::nullopt;
        // Two digits fill one byte, high half first: "3f" gives 3, then 3 * 16 + 15 = 63.
        id[i / 2] = static_cast<std::uint8_t>(id[i / 2] << 4 | nibble);
    }
    // An all-zero id is what an uninitialised machine-id file holds.
    for (auto b : id)
        if (b != 0) return id;
    return std::nullopt;
}

}  // namespace

std::optional<std::string> applicationSpecificMachineGuid(std::string_view machineIdText) {
    auto machineId = parseMachineId(machineIdText);
    if (!machineId) return std::nullopt;

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // The machine id is the key and applicationKey is the message, despite its name; swapping them
    // would change the identifier.
    if (!HMAC(EVP_sha256(), machineId->data(), static_cast<int>(machineId->size()), applicationKey.data(),
              applicationKey.size(), digest, &digestLength))
        return std::nullopt;

    // Version 4, variant 1 (RFC 4122), as systemd marks app-specific ids.
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0f) | 0x40);
    // The top two bits become 10, so the fourth group starts with 8, 9, A or B: 0xFF turns into
    // 0xBF.
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3f) | 0x80);

    // 32 digits, 4 hyphens and the closing null.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", digest[0],
                  digest[1], digest[2], digest[3], digest[4], digest[5], digest[6], digest[7], digest[8], digest[9],
                  digest[10], digest[11], digest[12], digest[13], digest[14], digest[15]);
    return std::string(text);
}

}  // namespace brevina::platform
