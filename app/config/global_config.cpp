/*
 * Turns the decoded configuration document into SDK descriptors and derives paths and URLs from
 * them. Parsing runs top down: the document's shape is checked first, then each list entry is
 * read, and a shape error at either level leaves as an exception, so a caller gets a whole
 * configuration or none. The derived values are computed on each call from the stored strings,
 * with nothing cached.
 */
#include "app/config/global_config.h"

#include <utility>

#include "app/storage/storage_namespace.h"

namespace brevina {

namespace {

// The value of a key that must hold a string or null; absent when missing or null.
std::optional<std::string> optionalString(const Json& object, const char* key, std::string_view where) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if (!it->is_string())
        throw ConfigFormatError(std::string(where) + ": \"" + key + "\" must be a string or null, not " +
                                it->type_name());
    return it->get<std::string>();
}

std::string lastSegment(std::string_view path) {
    const auto slash = path.rfind('/');
    // Without a slash the whole text is the segment; "sdks/reader" gives "reader" and
    // "sdks/reader/" gives an empty string.
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace

SdkDescriptor SdkDescriptor::fromJson(const Json& entry) {
    constexpr std::string_view where = "SDK entry";
    if (!entry.is_object())
        throw ConfigFormatError(std::string(where) + " must be an object, not " + entry.type_name());

    SdkDescriptor sdk;
    sdk.local_path = optionalString(entry, "local_path", where).value_or("");
    const std::optional<std::string> mainFile = optionalString(entry, "main_file", where);

    // Without an id, the directory name names the SDK, else its main file.
    std::optional<std::string> id = optionalString(entry, "id", where);
    // Only a missing or null id is replaced; an explicit empty string is kept.
    if (!id) {
        std::string last = lastSegment(sdk.local_path);
        if (!last.empty()) id = std::move(last);
    }
    // Uses main_file as the entry gave it, before its default applies, so an entry with neither
    // path nor file gets an empty id, not "index.html".
    sdk.id = id ? *id : mainFile.value_or("");

    sdk.main_file = mainFile.value_or("index.html");
    sdk.remote_path = optionalString(entry, "remote_path", where).value_or("");
    sdk.remote_cdn_url = optionalString(entry, "remote_cdn_url", where).value_or("");
    // Kept as they stand: a member of the wrong type refuses the archive at
    // install time, not the whole document.
    for (auto [key, member] : {std::pair{"sha256", &sdk.sha256}, std::pair{"signature", &sdk.signature},
                               std::pair{"size", &sdk.size}, std::pair{"version", &sdk.version}}) {
        auto it = entry.find(key);
        if (it != entry.end() && !it->is_null()) *member = *it;
    }
    return sdk;
}

std::string SdkDescriptor::directoryName() const { return lastSegment(local_path); }

std::filesystem::path SdkDescriptor::sdkDirectory(const std::filesystem::path& storageRoot) const {
    // The qualified name is needed because the member directoryName() hides the free function that
    // takes a namespace.
    return storageRoot / brevina::directoryName(StorageNamespace::staticSdkAssets) / directoryName();
}

// No separator is inserted, so the slash between the two must come from one of them.
std::string SdkDescriptor::archiveUrl() const { return remote_cdn_url + remote_path; }

std::filesystem::path SdkDescriptor::mainFilePath(const std::filesystem::path& storageRoot) const {
    std::filesystem::path path = sdkDirectory(storageRoot);
    std::string_view rest = main_file;
    // Empty segments (a leading, doubled or trailing "/") add nothing.
    while (!rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        // Segments hold no "/", so a leading slash cannot make the append discard the SDK
        // directory: "/web//a.html" adds "web", then "a.html".
        if (!segment.empty()) path /= std::string(segment);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return path;
}

GlobalConfig GlobalConfig::fromJson(const Json& document) {
    if (!document.is_object())
        throw ConfigFormatError(std::string("The configuration document must be an object, not ") +
                                document.type_name());
    // Called only for its type check; the value is dropped.
    optionalString(document, "id", "The configuration document");

    GlobalConfig config;
    auto sdks = document.find("all_flutter_sdks");
    // No list is a valid document with zero SDKs.
    if (sdks == document.end() || sdks->is_null()) return config;
    if (!sdks->is_array())
        throw ConfigFormatError(std::string("\"all_flutter_sdks\" must be an array or null, not ") +
                                sdks->type_name());
    config.sdks.reserve(sdks->size());
    for (const Json& entry : *sdks) config.sdks.push_back(SdkDescriptor::fromJson(entry));
    return config;
}

std::optional<SdkDescriptor> GlobalConfig::findSdk(std::string_view id) const {
    // With duplicate ids the earliest entry wins.
    for (const auto& sdk : sdks)
        if (sdk.id == id) return sdk;
    return std::nullopt;
}

}  // namespace brevina
