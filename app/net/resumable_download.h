// Downloads that survive a cut: a transfer that ends early (the connection
// closed, a receive time-out) goes on from the bytes already on disk with
// "Range: bytes=N-" and "If-Range: <ETag>", a few times with a growing pause.
// A 200 answer (the mirror ignored the range, or the file changed and the
// If-Range did not match) starts the file over; a 206 must start at N.
// Resuming needs a strong ETag: without one every try starts over.
//
// The digest covers the whole file: on a resume the bytes kept on disk are
// hashed again before the rest is appended.
//
// With `keepPartial`, a download that still fails leaves its partial file and
// a record of its URL and ETag ("<partial>.resume") behind, so that the next
// call (the next start of the program) resumes it too.
//
// Runs on the calling thread's main context (the application's loop); file
// reads for the digest run on GLib's workers.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "app/net/http_client.h"
#include "app/runtime/task.h"

namespace brevina {

struct ResumePolicy {
    // Transfers within one call, the first included.
    int tries = 4;
    // The pause before the second transfer; it doubles for each one after.
    std::chrono::milliseconds firstPause{500};
    // Keep the partial file (and its record) when the download fails.
    bool keepPartial = false;
    // A larger file is refused (badResponse) as soon as its length or what
    // has arrived says so.
    std::optional<std::int64_t> maxBytes;
};

struct ResumableDownload {
    // Status and headers of the last answer (its stream is gone).
    HttpResponse response;
    // Whether the file holds the whole entity: a 200 body, or a 206 body
    // that completed it. Other 2xx answers (204) leave it false.
    bool whole = false;
    std::int64_t size = 0;
    // Raw SHA-256 of the whole file.
    std::string sha256;
    // Body bytes received by this call, over all its transfers.
    std::int64_t received = 0;
    int transfers = 0;
};

// The record kept beside a partial file.
std::filesystem::path resumeRecordPath(const std::filesystem::path& partial);

// Downloads `request` (a GET) into `partial`, resuming from what is there when
// its record names the same URL and a strong ETag (otherwise it starts over).
// On success the file at `partial` is complete and its record is removed; the
// caller moves it where it belongs. `progress` is told the bytes of the whole
// file held so far and its total (-1 unknown), and never goes backwards.
// Errors are the client's (HttpError); a failure removes the partial file and
// its record unless the policy keeps them.
[[nodiscard]] Task<ResumableDownload> downloadResumably(HttpClient& client, HttpRequest request,
                                                        std::filesystem::path partial, ResumePolicy policy,
                                                        DownloadProgress progress = {});

// Removes a partial file and its record, when there. Runs on the calling thread.
void removePartialNow(const std::filesystem::path& partial);

}  // namespace brevina
