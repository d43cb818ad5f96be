/*
 * Builds the text that a signature over an SDK archive covers, and checks an offered version
 * against the SDK's journal. The claims read from an entry's members feed refuseReplay, which
 * compares the version with the highest one installed and with the blocked bundles. Refusals leave
 * as UpdateRefused.
 */
#include "app/sdk/update_statement.h"

#include <algorithm>

#include "app/storage/hex.h"

namespace brevina {

namespace {

// A missing optional member yields nullopt, while a present but malformed one is refused even when
// it is optional.
std::optional<std::uint64_t> wholeNumber(const SdkDescriptor& sdk, const std::optional<Json>& member,
                                         const char* key, bool required) {
    if (!member) {
        if (required)
            throw UpdateRefused("the entry of " + sdk.id + " has no \"" + key +
                                "\", which signed bundles must give");
        return std::nullopt;
    }
    if (member->is_number_unsigned()) return member->get<std::uint64_t>();
    // JSON integers can be held as signed, so a stored signed 7 passes here, while -1 and 7.0 fall
    // through to the refusal.
    if (member->is_number_integer() && member->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(member->get<std::int64_t>());
    throw UpdateRefused("the \"" + std::string(key) + "\" of " + sdk.id + " is " + member->dump() +
                        ", not a whole number");
}

}  // namespace

std::string updateStatement(std::string_view sdkId, std::uint64_t version, std::string_view sha256,
                            std::uint64_t size) {
    std::string statement = "brevina-sdk-archive/1\nversion=" + std::to_string(version) +
                            "\nsize=" + std::to_string(size) + "\nsha256=" + encodeHex(sha256) + "\nid=";
    statement.append(sdkId);
    return statement;
}

UpdateClaims readUpdateClaims(const SdkDescriptor& sdk, bool required) {
    return {.version = wholeNumber(sdk, sdk.version, "version", required),
            .size = wholeNumber(sdk, sdk.size, "size", required)};
}

void refuseReplay(const SdkDescriptor& sdk, const UpdateClaims& claims, const SdkJournal& journal) {
    if (!claims.version) return;
    const std::uint64_t version = *claims.version;
    // An equal version passes: with 7 as the highest, 6 is refused and 7 or 8 go on to the blocked
    // check.
    if (journal.highestVersion && version < *journal.highestVersion)
        throw UpdateRefused("version " + std::to_string(version) + " of " + sdk.id +
                            " is older than version " + std::to_string(*journal.highestVersion) +
                            ", which was installed already");
    const bool wasRolledBack = std::any_of(journal.blocked.begin(), journal.blocked.end(),
                                           [&](const BundleRecord& bundle) { return bundle.version == version; });
    if (wasRolledBack)
        throw UpdateRefused("version " + std::to_string(version) + " of " + sdk.id +
                            " was rolled back after a failed launch; it is not installed again under another ETag");
}


}  // namespace brevina
