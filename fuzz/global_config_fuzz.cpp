// The configuration document as a mirror may serve it: any JSON text. A
// document either parses to a GlobalConfig or raises ConfigFormatError; what
// parses keeps the entries' rules (ids, directory names, archive URLs), and
// the raw "sha256"/"signature"/"size"/"version" members, whatever their type, only ever refuse
// an archive: with a trusted key an archive never passes unsigned.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "app/config/global_config.h"
#include "app/runtime/bounded_json.h"
#include "app/sdk/bundle_verification.h"
#include "app/storage/hex.h"

using namespace brevina;

namespace {

// The raw SHA-256 digest of the empty archive, and its hex form.
const std::string emptyDigestHex = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

const std::string& emptyDigest() {
    static const std::string digest = decodeHex(emptyDigestHex);
    return digest;
}

// Whether the member spells the empty archive's digest, in either case.
bool spellsEmptyDigest(const Json& member) {
    if (!member.is_string()) return false;
    try {
        return decodeHex(member.get<std::string>()) == emptyDigest();
    } catch (const std::invalid_argument&) {
        return false;
    }
}

const SignaturePolicy& trustingOneKey() {
    static const SignaturePolicy policy = SignaturePolicy::fromKeyList("EVeJzt7o2gJnI6lBodzpmXmAymJGloEljmXqJxcfQZ8=");
    return policy;
}

void checkEntry(const SdkDescriptor& sdk, const GlobalConfig& config) {
    if (sdk.archiveUrl() != sdk.remote_cdn_url + sdk.remote_path) std::abort();
    const std::string directory = sdk.directoryName();
    if (directory.find('/') != std::string::npos) std::abort();
    if (!sdk.local_path.ends_with(directory)) std::abort();
    // Kept raw, but never as a null: a null member means "not given".
    if ((sdk.sha256 && sdk.sha256->is_null()) || (sdk.signature && sdk.signature->is_null())) std::abort();

    // findSdk yields an entry with that id (the first such).
    const std::optional<SdkDescriptor> found = config.findSdk(sdk.id);
    if (!found || found->id != sdk.id) std::abort();

    (void)sdk.mainFilePath("/support");

    // "version" and "size" that are not whole numbers refuse the update before any download.
    UpdateClaims claims;
    try {
        claims = readUpdateClaims(sdk, false);
    } catch (const UpdateRefused&) {
        return;
    }
    // Without trusted keys only "sha256" and "size" decide.
    const bool digestMatches = sdk.sha256 && spellsEmptyDigest(*sdk.sha256);
    const bool sizeMatches = !claims.size || *claims.size == 0;
    const bool refused = bundleRefusal(sdk, claims, emptyDigest(), 0, SignaturePolicy{}).has_value();
    if (refused == ((!sdk.sha256 || digestMatches) && sizeMatches)) std::abort();
    // A signature cannot be forged: with a trusted key, every archive is refused.
    if (!bundleRefusal(sdk, claims, emptyDigest(), 0, trustingOneKey())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Json document = parseJsonOrDiscarded(text);  // as the configuration is parsed: bounded nesting
    if (document.is_discarded()) return 0;

    GlobalConfig config;
    try {
        config = GlobalConfig::fromJson(document);
    } catch (const ConfigFormatError&) {
        return 0;
    }

    const auto entries = document.find("all_flutter_sdks");
    const std::size_t expected = entries == document.end() || entries->is_null() ? 0 : entries->size();
    if (config.sdks.size() != expected) std::abort();
    for (const SdkDescriptor& sdk : config.sdks) checkEntry(sdk, config);
    return 0;
}
