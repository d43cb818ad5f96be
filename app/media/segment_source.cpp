#include "app/media/segment_source.h"

#include <gio/gio.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "app/runtime/file_io.h"
#include "app/server/percent_decoding.h"

namespace brevina {

namespace {

bool isOwnHostUrl(std::string_view url) {
    for (std::string_view prefix : {"http://localhost", "https://localhost", "http://127.0.0.1", "https://127.0.0.1"})
        if (url.starts_with(prefix)) return true;
    return false;
}

// The url's path segments, percent-decoded, without the leading empty one.
std::vector<std::string> pathSegments(const std::string& url) {
    std::string path = encodedUrlPath(url);
    std::vector<std::string> segments;
    if (path.starts_with('/')) path.erase(0, 1);
    if (path.empty()) return segments;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        const std::string raw = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        segments.push_back(percentDecodeComponent(raw));  // decoded as the file server decodes its paths
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return segments;
}

std::string joinFrom(const std::vector<std::string>& segments, std::size_t first) {
    std::string joined;
    for (std::size_t i = first; i < segments.size(); ++i) {
        if (i > first) joined += '/';
        joined += segments[i];
    }
    return joined;
}

// The local file that a url of the file server names, when it names one of
// the two routes that map to files: downloads and absolute custom paths.
// Absent: fetch the url over HTTP instead. An empty path: no such file.
std::optional<std::optional<std::filesystem::path>> localFileOf(const StorageLayout& layout, const std::string& url) {
    const std::vector<std::string> segments = pathSegments(url);
    if (segments.size() < 2) return std::nullopt;
    if (segments[0] == "downloaded-files")
        return layout.filePath(StorageNamespace::downloadedFiles, joinFrom(segments, 1));
    if (segments[0] == "__custom") return std::filesystem::path("/" + joinFrom(segments, 1));
    return std::nullopt;
}

Task<std::string> fetchOverHttp(HttpClient& client, std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    request.responseType = ResponseType::bytes;
    request.validateStatus = [](int status) { return status > 0 && status < 400; };
    HttpResponse response = co_await client.send(std::move(request));
    co_return std::move(response.body);
}

}  // namespace

std::string encodedUrlPath(const std::string& url) {
    GError* error = nullptr;
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED_PATH, &error);
    if (!uri) {
        std::string text = error ? error->message : "invalid URL";
        g_clear_error(&error);
        throw std::invalid_argument("Malformed url: " + text);
    }
    std::string path = g_uri_get_path(uri);
    g_uri_unref(uri);
    return path;
}

SegmentLocation locateSegment(const StorageLayout& layout, const std::string& url) {
    if (!isOwnHostUrl(url)) return {SegmentLocation::Kind::http, {}, false};
    const std::optional<std::optional<std::filesystem::path>> local = localFileOf(layout, url);
    if (!local) return {SegmentLocation::Kind::http, {}, true};
    if (!*local) return {SegmentLocation::Kind::missingLocalFile, {}, true};
    return {SegmentLocation::Kind::localFile, std::move(**local), true};
}

Task<FetchedSegment> fetchSegment(HttpClient& client, std::shared_ptr<const StorageLayout> layout, std::string url) {
    const SegmentLocation location = locateSegment(*layout, url);
    std::string localFileMissing = "Local file not found: " + url;
    switch (location.kind) {
    case SegmentLocation::Kind::missingLocalFile:
        co_return FetchedSegment{std::nullopt, std::move(localFileMissing)};
    case SegmentLocation::Kind::localFile: {
        std::optional<std::string> bytes = co_await readFileIfExists(location.file);
        co_return FetchedSegment{std::move(bytes), std::move(localFileMissing)};
    }
    case SegmentLocation::Kind::http:
        break;
    }
    std::string bytes = co_await fetchOverHttp(client, std::move(url));
    if (bytes.empty() && !location.ownHost) co_return FetchedSegment{std::nullopt, "Empty response from CDN"};
    co_return FetchedSegment{std::move(bytes), {}};
}

}  // namespace brevina
