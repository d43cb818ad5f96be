/*
 * Tries an update from byte ranges first, falls back to a whole download, and keeps an unpacked
 * archive as the base for the next update. fetchArchive reports the archive's digest and which of
 * the two ways produced it; keepArchive then moves an archive to the path where a later
 * fetchArchive looks for its base. Disk work in both goes through runOnWorker, while logging stays
 * in the coroutines.
 */
#include "app/sdk/archive_fetch.h"

#include <system_error>
#include <utility>

#include "app/logging/logger.h"
#include "app/runtime/worker.h"

namespace brevina {

namespace fs = std::filesystem;

namespace {

// A weak tag such as W/"abc" fails because it starts with W. The size check refuses a lone quote,
// which would otherwise count as both the opening and the closing one.
bool isStrong(const std::optional<std::string>& etag) {
    return etag && etag->size() >= 2 && etag->front() == '"' && etag->back() == '"';
}

}  // namespace

fs::path keptArchivePath(const BundlePlaces& places) { return places.internal / "archive.zip"; }
fs::path partialArchivePath(const BundlePlaces& places) { return places.internal / "partial.zip"; }

// The task starts only when awaited, so `client`, `sdk` and `places`, held by reference, must live
// until it has finished.
Task<std::optional<FetchedArchive>> fetchArchive(HttpClient& client, const SdkDescriptor& sdk,
                                                 const BundlePlaces& places, std::optional<std::string> etag,
                                                 fs::path destination, ArchiveCheck accept,
                                                 ArchiveFetchOptions options) {
    const fs::path kept = keptArchivePath(places);
    auto hasKept = [kept] {
        // With an error code, a missing or unreadable file counts as not kept instead of throwing.
        std::error_code ignored;
        return fs::is_regular_file(kept, ignored);
    };
    // Ranges are asked for only under a strong tag: If-Range needs one.
    if (isStrong(etag) && co_await runOnWorker(hasKept)) {
        std::optional<std::string> fallback;
        try {
            const DeltaResult delta =
                co_await downloadDelta(client, sdk.archiveUrl(), *etag, kept, destination, accept, options.delta);
            Logger::info(LogTag::sdkManager, "Updated the archive of " + sdk.id + " from byte ranges: fetched " +
                                                 std::to_string(delta.fetched) + " of " + std::to_string(delta.size) +
                                                 " bytes in " + std::to_string(delta.requests) + " requests");
            co_return FetchedArchive{delta.sha256, true};
        } catch (const DeltaFallback& reason) {
            // Only DeltaFallback leads on to the full download; other exceptions leave the
            // coroutine. The reason is copied out because the exception ends with its handler.
            fallback = reason.what();
        }
        Logger::warn(LogTag::sdkManager,
                     "The update of " + sdk.id + " by byte ranges did not work (" + *fallback + "); downloading the whole archive");
    }

    HttpRequest get{.url = sdk.archiveUrl()};
    ResumableDownload full = co_await downloadResumably(client, std::move(get), partialArchivePath(places), options.resume);
    if (full.transfers > 1)
        Logger::info(LogTag::sdkManager, "The download of " + sdk.id + " took " + std::to_string(full.transfers) +
                                             " transfers: " + std::to_string(full.received) + " bytes received for an archive of " +
                                             std::to_string(full.size));
    // The rename replaces whatever is at `destination` and needs both paths on one file system. If
    // it fails, the error comes back through runOnWorker to the caller.
    auto place = [from = partialArchivePath(places), destination, whole = full.whole] {
        if (whole) fs::rename(from, destination);
        else removePartialNow(from);
    };
    co_await runOnWorker(place);
    // Any other 2xx status (204 above all) carries no archive.
    if (!full.whole) co_return std::nullopt;
    co_return FetchedArchive{std::move(full.sha256), false};
}

Task<void> keepArchive(const BundlePlaces& places, fs::path archive) {
    // A kept archive only saves bytes later: failing to keep one costs the
    // next update a full download, never this install.
    auto keep = [archive = std::move(archive), kept = keptArchivePath(places)] {
        std::error_code error;
        fs::rename(archive, kept, error);
        // An empty string means success, so the warning is logged after the await and not on the
        // worker.
        if (!error) return std::string();
        const std::string why = error.message();
        std::error_code ignored;
        fs::remove(archive, ignored);
        // The previous archive goes too: left in place, it would no longer be that of the last
        // unpacked bundle.
        fs::remove(kept, ignored);
        return "Could not keep the archive for the next update: " + why;
    };
    const std::string problem = co_await runOnWorker(keep);
    if (!problem.empty()) Logger::warn(LogTag::sdkManager, problem);
}

}  // namespace brevina
