// GlobalConfig and SdkDescriptor: the parsed global configuration document.
//
// The document is a JSON object whose "all_flutter_sdks" lists the SDKs (web
// bundles) this application can show, in order; the first one is shown at
// start. An entry gives five strings, each with a default (and, optionally,
// what the archive must match: "sha256", "size", "version" and "signature"), and the values
// other components derive from them (directory name, SDK directory, archive
// URL, main file path) live here so that every component derives them alike.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/json.h"

namespace brevina {

// A document that does not have the expected shape.
class ConfigFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SdkDescriptor {
    std::string id;
    std::string main_file = "index.html";
    std::string local_path;
    std::string remote_path;
    std::string remote_cdn_url;
    // The archive's hex SHA-256 and the operator's base64 Ed25519 signature of
    // that digest, as the entry gives them (any JSON type; absent or null: not given).
    std::optional<Json> sha256;
    std::optional<Json> signature;
    // The archive's size in bytes and the bundle's version (a number that only
    // grows from one release of the SDK to the next), both covered by the
    // signature; kept raw like the two above.
    std::optional<Json> size;
    std::optional<Json> version;

    // Reads one entry of "all_flutter_sdks". Throws ConfigFormatError when the
    // entry is not an object or one of the five keys holds neither a string nor null.
    static SdkDescriptor fromJson(const Json& entry);

    // The last "/"-segment of local_path; empty when local_path is empty or ends with "/".
    std::string directoryName() const;
    // storageRoot / "static-sdk-assets" / directoryName().
    std::filesystem::path sdkDirectory(const std::filesystem::path& storageRoot) const;
    // remote_cdn_url immediately followed by remote_path, as plain text.
    std::string archiveUrl() const;
    // The SDK directory joined with the "/"-segments of main_file.
    std::filesystem::path mainFilePath(const std::filesystem::path& storageRoot) const;

    bool operator==(const SdkDescriptor&) const = default;
};

struct GlobalConfig {
    std::vector<SdkDescriptor> sdks;

    // Parses the decoded document. Throws ConfigFormatError when it is not an
    // object, "id" is neither a string nor null, "all_flutter_sdks" is neither
    // an array nor null, or an entry is malformed (see SdkDescriptor::fromJson).
    static GlobalConfig fromJson(const Json& document);

    // The first SDK whose id equals `id`.
    std::optional<SdkDescriptor> findSdk(std::string_view id) const;

    bool operator==(const GlobalConfig&) const = default;
};

}  // namespace brevina
