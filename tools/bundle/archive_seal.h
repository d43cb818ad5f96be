// The members of an SDK entry that vouch for its archive: "sha256", the
// lower-case hex SHA-256 of the archive file, "size", its length in bytes,
// "version", the release number the operator gives it, and "signature", the
// base64 Ed25519 signature of the update statement that binds the four to
// the SDK's id (app/sdk/update_statement.h). The application checks the
// signature from the digest it computes while the archive downloads, without
// reading the archive again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brevina::bundle {

// Which SDK and release an archive is signed as.
struct ReleaseName {
    std::string sdkId;
    std::uint64_t version = 0;
};

struct ArchiveSeal {
    std::string sha256Hex;
    std::uint64_t size = 0;
    std::uint64_t version = 0;
    std::string signatureBase64;

    // The members as they are pasted into the entry: four lines, each but the last ending with a comma.
    std::string jsonMembers() const;
};

// Raises ToolError when the archive cannot be read or is not a ZIP archive.
ArchiveSeal sealArchive(const std::filesystem::path& archive, const std::string& privateKey,
                        const ReleaseName& release);

// What `verify` compares; at least one of the two is given.
struct SealCheck {
    std::optional<std::string> sha256;     // the raw digest expected
    std::optional<std::string> signature;  // the raw signature, checked against each key
    ReleaseName release;                   // what the signature must name, with it
    std::vector<std::string> publicKeys;   // raw keys; any one may have signed
};

struct SealCheckResult {
    bool passed = false;
    std::string summary;  // one line: what matched and what did not
};

// Raises ToolError when the archive cannot be read.
SealCheckResult checkArchiveSeal(const std::filesystem::path& archive, const SealCheck& check);

}  // namespace brevina::bundle
