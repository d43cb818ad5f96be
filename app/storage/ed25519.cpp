/*
 * Creates Ed25519 keys, signs and verifies messages through OpenSSL, and reads a comma-separated
 * list of public keys. The key operations work on raw bytes, build their OpenSSL objects for one
 * call and free them through smart pointers, so nothing is kept between calls. Generating,
 * deriving, signing and list parsing report failure by exception, while verification answers
 * false.
 */
#include "app/storage/ed25519.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "app/storage/base64.h"

namespace brevina::ed25519 {

namespace {

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using ContextPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

const unsigned char* bytesOf(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

KeyPtr privateKeyFrom(std::string_view raw) {
    if (raw.size() != keySize) throw std::invalid_argument("An Ed25519 private key has 32 bytes");
    KeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytesOf(raw), raw.size()), EVP_PKEY_free);
    if (!key) throw std::invalid_argument("Not an Ed25519 private key");
    return key;
}

std::string rawPublicKey(EVP_PKEY* key) {
    std::string raw(keySize, '\0');
    std::size_t length = raw.size();
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char*>(raw.data()), &length) != 1 ||
        length != keySize)
        throw std::runtime_error("Cannot read the Ed25519 public key");
    return raw;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

KeyPair generateKeyPair() {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* generated = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &generated) != 1)
        throw std::runtime_error("Cannot generate an Ed25519 key");
    // Takes ownership before the next steps, which can throw, so the key is freed on those paths
    // too.
    KeyPtr key(generated, EVP_PKEY_free);
    KeyPair pair;
    pair.privateKey.assign(keySize, '\0');
    std::size_t length = keySize;
    if (EVP_PKEY_get_raw_private_key(key.get(), reinterpret_cast<unsigned char*>(pair.privateKey.data()), &length) != 1 ||
        length != keySize)
        throw std::runtime_error("Cannot read the Ed25519 private key");
    pair.publicKey = rawPublicKey(key.get());
    return pair;
}

// The temporary key lives until the whole expression ends, so the raw pointer stays valid while
// rawPublicKey reads it.
std::string publicKeyOf(std::string_view privateKey) { return rawPublicKey(privateKeyFrom(privateKey).get()); }

std::string sign(std::string_view privateKey, std::string_view message) {
    KeyPtr key = privateKeyFrom(privateKey);
    ContextPtr context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::string signature(signatureSize, '\0');
    std::size_t length = signature.size();
    // The digest argument is null because Ed25519 does its own hashing. The message goes in whole
    // through the one-shot call, since plain Ed25519 has no update step in EVP.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, bytesOf(message),
                       message.size()) != 1 ||
        length != signatureSize)
        throw std::runtime_error("Ed25519 signing failed");
    return signature;
}

// A key OpenSSL refuses or a failed set-up gives the same false as a mismatch, so callers can't
// tell them apart.
bool verify(std::string_view publicKey, std::string_view message, std::string_view signature) {
    if (publicKey.size() != keySize || signature.size() != signatureSize) return false;
    KeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(publicKey), publicKey.size()),
               EVP_PKEY_free);
    ContextPtr context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!key || !context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Compared with 1 because OpenSSL can return a negative value on error, which would count as
    // true if converted to bool.
    return EVP_DigestVerify(context.get(), bytesOf(signature), signature.size(), bytesOf(message), message.size()) == 1;
}

std::vector<std::string> parsePublicKeyList(std::string_view text) {
    std::vector<std::string> keys;
    while (true) {
        const std::size_t comma = text.find(',');
        // Without a comma, substr takes the whole rest. A blank entry trims to nothing and is
        // skipped, so "k1, ,k2" has two entries to decode.
        const std::string_view entry = trimmed(text.substr(0, comma));
        if (!entry.empty()) {
            std::optional<std::string> raw = base64::decode(entry);
            if (!raw || raw->size() != keySize)
                throw std::invalid_argument("Not a base64 Ed25519 public key: \"" + std::string(entry) + "\"");
            keys.push_back(std::move(*raw));
        }
        // Leaves before the step past the comma: npos + 1 wraps to 0, so nothing would be removed
        // and the last entry would be parsed forever.
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return keys;
}

}  // namespace brevina::ed25519
