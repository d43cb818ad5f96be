// Ed25519 keys and signatures through OpenSSL's EVP. Keys and signatures are
// raw bytes here (32-byte keys, 64-byte signatures); callers encode them as
// base64 where they are written down.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brevina::ed25519 {

constexpr std::size_t keySize = 32;
constexpr std::size_t signatureSize = 64;

struct KeyPair {
    std::string publicKey;
    std::string privateKey;
};

KeyPair generateKeyPair();

// The public key that belongs to a raw private key. Raises std::invalid_argument
// for a key of the wrong size.
std::string publicKeyOf(std::string_view privateKey);

// Raises std::invalid_argument for a private key of the wrong size.
std::string sign(std::string_view privateKey, std::string_view message);

// False for a signature or key of the wrong size as well as for a signature
// that does not match.
bool verify(std::string_view publicKey, std::string_view message, std::string_view signature);

// Comma-separated base64 raw public keys ("" gives none; blanks around an
// entry are ignored). Raises std::invalid_argument naming the first entry that
// is not base64 of a 32-byte key.
std::vector<std::string> parsePublicKeyList(std::string_view text);

}  // namespace brevina::ed25519
