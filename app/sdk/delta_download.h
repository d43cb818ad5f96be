// A new SDK archive made from the archive already on disk and byte ranges of
// the new one: only the entries that changed cross the network.
//
// The new archive's end record and central directory are read with Range
// requests (If-Range with the new ETag); entries that match the kept
// archive's (zip_delta_plan.h) are copied from it, the rest is fetched with
// Range requests, adjacent parts joined, a few requests at a time. The result
// is the new archive byte for byte, hashed whole, and must pass `accept`
// (the same checks a full download passes) before it is returned, when any
// of its bytes came from the kept archive (else it is the mirror's archive
// as a full download would give it, checked by the caller).
//
// Anything unexpected (a 200 where 206 was asked, another ETag, another
// range, a cut, a damaged or ZIP64 directory, a result that `accept`
// refuses) raises DeltaFallback: the caller logs its reason and downloads the
// whole archive instead.
//
// Runs on the application's main context; file work runs on GLib's workers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/net/http_client.h"
#include "app/runtime/task.h"

namespace brevina {

class DeltaFallback : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DeltaOptions {
    // The size of the first read from the archive's end; a larger directory
    // takes a second request.
    std::int64_t tailBytes = 64 * 1024;
    // Range requests in flight at once.
    int parallel = 4;
    // An archive larger than this (its signed size) is not assembled.
    std::optional<std::int64_t> maxBytes;
};

struct DeltaResult {
    std::string sha256;        // raw digest of the whole new archive
    std::int64_t size = 0;     // of the new archive
    std::int64_t fetched = 0;  // body bytes received
    std::int64_t copied = 0;   // bytes taken from the kept archive
    std::size_t requests = 0;
};

// Why a digest may not be installed, or absent when it may.
using ArchiveCheck = std::function<std::optional<std::string>(const std::string& sha256)>;

// Writes the archive that `url` serves under `etag` to `destination`
// (replaced), using `kept` (an earlier archive of the same SDK).
[[nodiscard]] Task<DeltaResult> downloadDelta(HttpClient& client, std::string url, std::string etag,
                                              std::filesystem::path kept, std::filesystem::path destination,
                                              ArchiveCheck accept, DeltaOptions options = {});

}  // namespace brevina
