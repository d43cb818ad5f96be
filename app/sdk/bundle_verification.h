// What a downloaded SDK archive must match before it is unpacked: the entry's
// "sha256" when it gives one, and, when the build trusts signing keys, a valid
// "signature" by one of them over the archive's raw SHA-256 digest.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/config/global_config.h"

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

// Why the archive whose raw SHA-256 digest is `digest` may not be installed
// for `sdk`, or absent when it may. The reason names both digests.
std::optional<std::string> bundleRefusal(const SdkDescriptor& sdk, const std::string& digest,
                                         const SignaturePolicy& policy);

}  // namespace brevina
