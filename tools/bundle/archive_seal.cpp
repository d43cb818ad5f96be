/*
 * Seals an SDK archive for publication and checks an archive against a seal. Sealing and signature
 * checking both hash the file and build the update statement from id, version, digest and size, so
 * the two must build it alike or valid signatures stop matching. The digest stays in raw bytes and
 * becomes hex only for output. An unreadable archive raises ToolError, while a mismatch is
 * reported in the result.
 */
#include "tools/bundle/archive_seal.h"

#include <zip.h>

#include <system_error>

#include "app/sdk/update_statement.h"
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
    // ZIP_CHECKCONS asks libzip for stricter consistency checks than an ordinary open makes.
    zip_t* opened = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!opened) throw ToolError(archive.string() + ": not a ZIP archive, refusing to sign it");
    zip_discard(opened);
}

std::uint64_t sizeOf(const fs::path& archive) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(archive, error);
    if (error) throw ToolError(archive.string() + ": cannot read: " + error.message());
    return size;
}

// The 1-based position of the key that made `signature` of `statement`, or 0.
std::size_t signingKey(const SealCheck& check, const std::string& statement) {
    // The caller must have set check.signature, which is dereferenced here. The first matching key
    // wins, and the result is i + 1 so that 0 can mean no key.
    for (std::size_t i = 0; i < check.publicKeys.size(); ++i)
        if (ed25519::verify(check.publicKeys[i], statement, *check.signature)) return i + 1;
    return 0;
}

}  // namespace

std::string ArchiveSeal::jsonMembers() const {
    return "\"sha256\": \"" + sha256Hex + "\",\n\"size\": " + std::to_string(size) + ",\n\"version\": " +
           std::to_string(version) + ",\n\"signature\": \"" + signatureBase64 + "\"";
}

ArchiveSeal sealArchive(const fs::path& archive, const std::string& privateKey, const ReleaseName& release) {
    // Hashing comes first, so a missing file is reported as unreadable and not as something other
    // than a ZIP archive.
    const std::string digest = digestOf(archive);
    requireZipArchive(archive);
    const std::uint64_t size = sizeOf(archive);
    const std::string statement = updateStatement(release.sdkId, release.version, digest, size);
    return {encodeHex(digest), size, release.version, base64::encode(ed25519::sign(privateKey, statement))};
}

SealCheckResult checkArchiveSeal(const fs::path& archive, const SealCheck& check) {
    const std::string digest = digestOf(archive);
    SealCheckResult result{.passed = true, .summary = archive.string() + ":"};
    // One mismatch fails the whole check, and a later match cannot undo it. The colon at the end
    // of the summary marks the first report, which is joined with a space and the next with a
    // comma: "a.zip: sha256 matches, signature valid (key 2 of 3)".
    const auto report = [&](bool matched, const std::string& text) {
        result.passed = result.passed && matched;
        result.summary += (result.summary.back() == ':' ? " " : ", ") + text;
    };
    if (check.sha256) {
        const bool matched = *check.sha256 == digest;
        report(matched, matched ? "sha256 matches" : "sha256 differs (the archive's is " + encodeHex(digest) + ")");
    }
    if (check.signature) {
        // The digest and size are the archive's own, the release is the one the caller expects, so
        // a signature made for version 4 fails when version 5 is asked for.
        const std::string statement =
            updateStatement(check.release.sdkId, check.release.version, digest, sizeOf(archive));
        const std::size_t key = signingKey(check, statement);
        const std::string keys = std::to_string(check.publicKeys.size());
        report(key != 0, key != 0 ? "signature valid (key " + std::to_string(key) + " of " + keys + ")"
                                  : "signature does not match " + check.release.sdkId + " version " +
                                        std::to_string(check.release.version) + " (" + keys + " key(s) tried)");
    }
    return result;
}

}  // namespace brevina::bundle
