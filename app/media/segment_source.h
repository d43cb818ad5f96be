// Where the encrypted bytes of a segment url come from, and fetching them
// whole.
//
// Urls of the application's own file server (http or https, "localhost" or
// "127.0.0.1") that name a downloaded file ("/downloaded-files/...") or an
// absolute local path ("/__custom/...") are read from disk, decoded as the
// file server decodes its paths; every other url is fetched over HTTP.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/net/http_client.h"
#include "app/runtime/task.h"
#include "app/storage/storage_layout.h"

namespace brevina {

struct SegmentLocation {
    enum class Kind {
        localFile,         // read `file` from disk
        missingLocalFile,  // a local url whose file cannot be there
        http,              // fetch the url
    };
    Kind kind = Kind::http;
    std::filesystem::path file;
    // The url names the application's own host: an empty body from there is
    // a segment of zero bytes, from anywhere else an error.
    bool ownHost = false;
};

// The path of a url, still percent-encoded. Raises std::invalid_argument
// ("Malformed url: ...") for a url that does not parse.
std::string encodedUrlPath(const std::string& url);

// Raises std::invalid_argument for a url that does not parse.
SegmentLocation locateSegment(const StorageLayout& layout, const std::string& url);

// The encrypted bytes of a segment, or the failure text of a missing source.
struct FetchedSegment {
    std::optional<std::string> bytes;
    std::string missingError;  // when bytes is absent
};

// The whole encrypted segment at `url`. A local file that does not exist
// ("Local file not found: " + url) and an empty remote body ("Empty response
// from CDN") are failures of their own; a status of 400 or more raises the
// client's error.
[[nodiscard]] Task<FetchedSegment> fetchSegment(HttpClient& client, std::shared_ptr<const StorageLayout> layout,
                                                std::string url);

}  // namespace brevina
