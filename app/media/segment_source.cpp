/*
 * Decides whether a segment url is read from disk or fetched over HTTP, and loads the segment
 * whole. locateSegment makes the choice: a url of another host goes straight to HTTP, while one of
 * the own host is parsed and its path mapped to a file by localFileOf. fetchSegment acts on that
 * choice and reports a missing file or an empty body from another host as a text in its result,
 * not as an exception.
 */
#include "app/media/segment_source.h"

#include <gio/gio.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include "app/runtime/file_io.h"
#include "app/server/confined_path.h"

namespace brevina {

namespace {

bool isOwnHostUrl(std::string_view url) {
    for (std::string_view prefix : {"http://localhost", "https://localhost", "http://127.0.0.1", "https://127.0.0.1"})
        if (url.starts_with(prefix)) return true;
    return false;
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
// Absent: fetch the url over HTTP instead. An empty path: no such file. The
// path is confined as the file server confines its routes' paths.
std::optional<std::optional<std::filesystem::path>> localFileOf(const StorageLayout& layout, const std::string& url) {
    const std::optional<ConfinedPath> path = confinedPath(encodedUrlPath(url));
    // The outer optional holds a value here although the inner one is empty. Returning
    // std::nullopt instead would send the url over HTTP.
    if (!path) return std::optional<std::filesystem::path>();  // names no file of the server
    const std::vector<std::string>& segments = path->segments;
    // Both routes need something after their name, so "/downloaded-files" alone is left to HTTP.
    if (segments.size() < 2) return std::nullopt;
    if (segments[0] == "downloaded-files")
        return layout.filePath(StorageNamespace::downloadedFiles, joinFrom(segments, 1));
    // joinFrom puts no slash in front, so the root is added back: "__custom", "media", "a.ts" give
    // "/media/a.ts".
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
    // Without this flag GLib would decode the path, and callers that decode it themselves would
    // then do so twice.
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED_PATH, &error);
    if (!uri) {
        std::string text = error ? error->message : "invalid URL";
        g_clear_error(&error);
        throw std::invalid_argument("Malformed url: " + text);
    }
    // The path belongs to uri, so it is copied before the unref.
    std::string path = g_uri_get_path(uri);
    g_uri_unref(uri);
    return path;
}

// A url of another host is returned before any parsing, so a malformed one does not raise here; it
// reaches the HTTP client as it is.
SegmentLocation locateSegment(const StorageLayout& layout, const std::string& url) {
    if (!isOwnHostUrl(url)) return {SegmentLocation::Kind::http, {}, false};
    const std::optional<std::optional<std::filesystem::path>> local = localFileOf(layout, url);
    if (!local) return {SegmentLocation::Kind::http, {}, true};
    if (!*local) return {SegmentLocation::Kind::missingLocalFile, {}, true};
    return {SegmentLocation::Kind::localFile, std::move(**local), true};
}

// client is held by reference across the awaits and must outlive the task; the layout and the url
// are kept by the coroutine itself.
Task<FetchedSegment> fetchSegment(HttpClient& client, std::shared_ptr<const StorageLayout> layout, std::string url) {
    const SegmentLocation location = locateSegment(*layout, url);
    std::string localFileMissing = "Local file not found: " + url;
    switch (location.kind) {
    case SegmentLocation::Kind::missingLocalFile:
        co_return FetchedSegment{std::nullopt, std::move(localFileMissing)};
    case SegmentLocation::Kind::localFile: {
        std::optional<std::string> bytes = co_await readFileIfExists(location.file);
        // The text goes along even when the file was read, so callers must test bytes and not
        // missingError.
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
