// The two members of an SDK entry that vouch for its archive: "sha256", the
// lower-case hex SHA-256 of the archive file, and "signature", the base64
// Ed25519 signature of the raw 32-byte digest. Signing the digest rather than
// the archive lets the application check the signature from the digest it
// computes while the archive downloads, without reading the archive again.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace brevina::bundle {

struct ArchiveSeal {
    std::string sha256Hex;
    std::string signatureBase64;

    // The members as they are pasted into the entry: two lines, the first ending with a comma.
    std::string jsonMembers() const;
};

// Raises ToolError when the archive cannot be read or is not a ZIP archive.
ArchiveSeal sealArchive(const std::filesystem::path& archive, const std::string& privateKey);

// What `verify` compares; at least one of the two is given.
struct SealCheck {
    std::optional<std::string> sha256;     // the raw digest expected
    std::optional<std::string> signature;  // the raw signature, checked against each key
    std::vector<std::string> publicKeys;   // raw keys; any one may have signed
};

struct SealCheckResult {
    bool passed = false;
    std::string summary;  // one line: what matched and what did not
};

// Raises ToolError when the archive cannot be read.
SealCheckResult checkArchiveSeal(const std::filesystem::path& archive, const SealCheck& check);

}  // namespace brevina::bundle
