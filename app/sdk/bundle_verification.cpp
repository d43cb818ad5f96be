/*
 * Decides whether an SDK archive may be installed and words the refusal when it may not. The rules
 * live in bundleRefusal; refuseUnsignedClaims runs the same rules ahead of the download by passing
 * the entry's own claims as if they had been measured. SignaturePolicy supplies the keys to both.
 */
#include "app/sdk/bundle_verification.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "app/storage/base64.h"
#include "app/storage/ed25519.h"
#include "app/storage/hex.h"

#ifndef BREVINA_SDK_PUBLIC_KEYS
#define BREVINA_SDK_PUBLIC_KEYS ""
#endif

namespace brevina {

namespace {

std::string lowerCase(std::string text) {
    // std::tolower is undefined for negative values other than EOF, so each char is passed as
    // unsigned.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string describeMember(const Json& member) {
    return member.is_string() ? "\"" + member.get<std::string>() + "\"" : std::string("a JSON ") + member.type_name();
}

bool signedByTrustedKey(const Json& member, const std::string& statement, const std::vector<std::string>& keys) {
    if (!member.is_string()) return false;
    const std::optional<std::string> signature = base64::decode(member.get<std::string>());
    if (!signature) return false;
    // One matching key is enough, so several keys can be configured side by side.
    return std::any_of(keys.begin(), keys.end(),
                       [&](const std::string& key) { return ed25519::verify(key, statement, *signature); });
}

// The raw digest the entry's "sha256" spells, or absent.
std::optional<std::string> claimedDigest(const SdkDescriptor& sdk) {
    if (!sdk.sha256 || !sdk.sha256->is_string()) return std::nullopt;
    try {
        // 64 digits decode to 32 bytes. A text of 62 digits gives 31 bytes and counts as absent,
        // as does one for which decodeHex raises invalid_argument.
        std::string digest = decodeHex(lowerCase(sdk.sha256->get<std::string>()));
        if (digest.size() == 32) return digest;
    } catch (const std::invalid_argument&) {
    }
    return std::nullopt;
}

}  // namespace

void refuseUnsignedClaims(const SdkDescriptor& sdk, const UpdateClaims& claims, const SignaturePolicy& policy) {
    if (policy.trustedKeys.empty() && !policy.keyListError) return;
    const std::optional<std::string> digest = claimedDigest(sdk);
    if (!digest)
        throw UpdateRefused("the entry of " + sdk.id +
                            " gives no \"sha256\" of 64 hexadecimal digits, which signed bundles must give");
    // The claimed digest and size are compared with themselves here, so the policy and signature
    // checks decide. The 0 passed for a missing size never gets into a signed statement:
    // bundleRefusal returns before that when the claims have no size.
    if (auto refusal = bundleRefusal(sdk, claims, *digest, claims.size.value_or(0), policy))
        throw UpdateRefused(*refusal);
}

SignaturePolicy SignaturePolicy::fromBuildSetting() { return fromKeyList(BREVINA_SDK_PUBLIC_KEYS); }

SignaturePolicy SignaturePolicy::fromKeyList(std::string_view commaSeparatedBase64) {
    SignaturePolicy policy;
    try {
        policy.trustedKeys = ed25519::parsePublicKeyList(commaSeparatedBase64);
    } catch (const std::invalid_argument& error) {
        // trustedKeys stays empty when parsing raises, so this error is the only sign that the
        // list was unreadable.
        policy.keyListError = error.what();
    }
    return policy;
}

std::optional<std::string> bundleRefusal(const SdkDescriptor& sdk, const UpdateClaims& claims,
                                         const std::string& digest, std::uint64_t size,
                                         const SignaturePolicy& policy) {
    const std::string actual = encodeHex(digest);
    if (sdk.sha256) {
        const bool matches = sdk.sha256->is_string() && lowerCase(sdk.sha256->get<std::string>()) == actual;
        if (!matches)
            return "SHA-256 mismatch for " + sdk.id + ": expected " + describeMember(*sdk.sha256) + ", archive " +
                   actual;
    }
    if (claims.size && *claims.size != size)
        return "Archive of " + sdk.id + " (SHA-256 " + actual + ") refused: it has " + std::to_string(size) +
               " bytes, its entry says " + std::to_string(*claims.size);
    // This check must come before the one for an empty key list: a list that failed to parse
    // leaves trustedKeys empty too, and would otherwise pass as a build without keys.
    if (policy.keyListError)
        return "Archive of " + sdk.id + " (SHA-256 " + actual +
               ") refused: the trusted signing keys are misconfigured: " + *policy.keyListError;
    if (policy.trustedKeys.empty()) return std::nullopt;
    if (!sdk.signature)
        return "Archive of " + sdk.id + " (SHA-256 " + actual + ") refused: it carries no signature";
    // Version and size are both part of the signed statement, so without them there is nothing to
    // verify against.
    if (!claims.version || !claims.size)
        return "Archive of " + sdk.id + " (SHA-256 " + actual + ") refused: its entry gives no signed version and size";
    // The statement is built from the digest and size given by the caller, so a signature made for
    // another archive does not match.
    if (!signedByTrustedKey(*sdk.signature, updateStatement(sdk.id, *claims.version, digest, size),
                            policy.trustedKeys))
        return "Archive of " + sdk.id + " (SHA-256 " + actual + ") refused: the signature " +
               describeMember(*sdk.signature) + " is not valid for any trusted key over " + sdk.id + " version " +
               std::to_string(*claims.version) + ", " + std::to_string(size) +
               " bytes (signed for another SDK, version or archive, or by another key)";
    return std::nullopt;
}

}  // namespace brevina
