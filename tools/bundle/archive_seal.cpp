#include "tools/bundle/archive_seal.h"

#include <zip.h>

#include <system_error>

#include "app/storage/base64.h"
#include "app/storage/ed25519.h"
#include "app/storage/hex.h"
#include "app/storage/sha256.h"
#include "tools/bundle/tool_error.h"

namespace brevina::bundle {

namespace fs = std::filesystem;

namespace {

std::string digestOf(const fs::path& archive) {
    try {
        return Sha256::ofFile(archive);
    } catch (const std::system_error& e) {
        throw ToolError(archive.string() + ": cannot read: " + e.code().message());
    }
}

// Signing the wrong file (a key, a half-copied upload) is an easy slip; the
// application would refuse such an archive only after every learner fetched it.
void requireZipArchive(const fs::path& archive) {
    int code = 0;
    zip_t* opened = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!opened) throw ToolError(archive.string() + ": not a ZIP archive, refusing to sign it");
    zip_discard(opened);
}

// The 1-based position of the key that made `signature` of `digest`, or 0.
std::size_t signingKey(const SealCheck& check, const std::string& digest) {
    for (std::size_t i = 0; i < check.publicKeys.size(); ++i)
        if (ed25519::verify(check.publicKeys[i], digest, *check.signature)) return i + 1;
    return 0;
}

}  // namespace

std::string ArchiveSeal::jsonMembers() const {
    return "\"sha256\": \"" + sha256Hex + "\",\n\"signature\": \"" + signatureBase64 + "\"";
}

ArchiveSeal sealArchive(const fs::path& archive, const std::string& privateKey) {
    const std::string digest = digestOf(archive);
    requireZipArchive(archive);
    return {encodeHex(digest), base64::encode(ed25519::sign(privateKey, digest))};
}

SealCheckResult checkArchiveSeal(const fs::path& archive, const SealCheck& check) {
    const std::string digest = digestOf(archive);
    SealCheckResult result{.passed = true, .summary = archive.string() + ":"};
    const auto report = [&](bool matched, const std::string& text) {
        result.passed = result.passed && matched;
        result.summary += (result.summary.back() == ':' ? " " : ", ") + text;
    };
    if (check.sha256) {
        const bool matched = *check.sha256 == digest;
        report(matched, matched ? "sha256 matches" : "sha256 differs (the archive's is " + encodeHex(digest) + ")");
    }
    if (check.signature) {
        const std::size_t key = signingKey(check, digest);
        const std::string keys = std::to_string(check.publicKeys.size());
        report(key != 0, key != 0 ? "signature valid (key " + std::to_string(key) + " of " + keys + ")"
                                  : "signature does not match (" + keys + " key(s) tried)");
    }
    return result;
}

}  // namespace brevina::bundle
