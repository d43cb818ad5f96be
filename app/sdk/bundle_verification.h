// What a downloaded SDK archive must match before it is unpacked: the entry's
// "sha256" and "size" when it gives them, and, when the build trusts signing
// keys, a valid "signature" by one of them over the update statement
// (update_statement.h): the SDK id, the entry's version, the archive's
// SHA-256 and its size.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/config/global_config.h"
#include "app/sdk/update_statement.h"

namespace brevina {

struct SignaturePolicy {
    // Raw 32-byte Ed25519 public keys. With none, signatures are neither
    // required nor checked.
    std::vector<std::string> trustedKeys;
    // Set when the configured key list could not be read: every archive is then
    // refused rather than accepted unchecked.
    std::optional<std::string> keyListError;

    // The build setting BREVINA_SDK_PUBLIC_KEYS (comma-separated base64 keys).
    static SignaturePolicy fromBuildSetting();
    static SignaturePolicy fromKeyList(std::string_view commaSeparatedBase64);
};

// Why the archive whose raw SHA-256 digest is `digest` and whose length is
// `size` may not be installed for `sdk` (whose "version" and "size" are
// `claims`), or absent when it may. The reason names both digests.
std::optional<std::string> bundleRefusal(const SdkDescriptor& sdk, const UpdateClaims& claims,
                                         const std::string& digest, std::uint64_t size,
                                         const SignaturePolicy& policy);

// Before the download, when the build trusts signing keys: the entry's
// "sha256", "size" and "version" must carry a valid signature, so that the
// size the download is held to is the signed one, not whatever a mirror
// wrote into the configuration. Raises UpdateRefused with the reason.
void refuseUnsignedClaims(const SdkDescriptor& sdk, const UpdateClaims& claims, const SignaturePolicy& policy);

}  // namespace brevina
