/*
 * Runs a download as a loop of transfers that append to one partial file. The shared state is
 * Held, the byte count and ETag a next transfer may continue from: it is read from disk once, sent
 * as Range and If-Range, checked against the answer, and updated after the output is closed. Each
 * transfer hashes what it writes, after rehashing the kept bytes, so the digest matches the file
 * from its first byte. HttpError kinds decide whether the loop goes on, and file work that blocks
 * is sent to workers.
 */
#include "app/net/resumable_download.h"

#include <gio/gio.h>

#include <algorithm>
#include <exception>
#include <system_error>
#include <utility>

#include "app/net/content_range.h"
#include "app/net/stream_to_file.h"
#include "app/runtime/bounded_json.h"
#include "app/runtime/clock.h"
#include "app/runtime/file_io.h"
#include "app/runtime/gio_awaiter.h"
#include "app/runtime/gio_error.h"
#include "app/runtime/gobject_ptr.h"
#include "app/runtime/worker.h"
#include "app/storage/sha256.h"

namespace brevina {

namespace fs = std::filesystem;

namespace {

// A weak tag such as W/"abc" starts with W and is refused, because If-Range needs a strong one.
// The size test stops a lone quote from passing as both ends.
bool isStrongEtag(const std::optional<std::string>& etag) {
    return etag && etag->size() >= 2 && etag->front() == '"' && etag->back() == '"';
}

bool hasHeader(const HttpHeaders& headers, std::string_view name) {
    return std::any_of(headers.begin(), headers.end(),
                       [name](const auto& header) { return g_ascii_strcasecmp(header.first.c_str(), std::string(name).c_str()) == 0; });
}

// What is on disk to resume from: its length and the ETag its record names.
struct Held {
    // A resume needs both fields: the ETag is set as soon as a new body begins, while the count
    // stays 0 until that transfer's output is closed.
    std::int64_t bytes = 0;
    std::optional<std::string> etag;
};

// Gives an empty Held, meaning start from zero, unless there is a non-empty file and a record with
// this same URL and a strong ETag. It blocks on the disk, so it is run on a worker.
Held heldNow(const fs::path& partial, const std::string& url) {
    std::error_code error;
    const auto size = fs::file_size(partial, error);
    if (error || size == 0) return {};
    const std::optional<std::string> record = readFileIfExistsNow(resumeRecordPath(partial));
    if (!record) return {};
    const Json parsed = parseJsonOrDiscarded(*record);
    if (!parsed.is_object() || parsed.value("url", std::string()) != url) return {};
    const Json etag = parsed.value("etag", Json());
    if (!etag.is_string() || !isStrongEtag(etag.get<std::string>())) return {};
    return Held{static_cast<std::int64_t>(size), etag.get<std::string>()};
}

// The first `bytes` bytes of the file, hashed; the file is cut to that length.
Sha256 hashHeldNow(const fs::path& partial, std::int64_t bytes) {
    // Cutting comes first so that the mapping covers exactly the bytes to be kept. The caller
    // comes here only with a count above 0; an empty file would map to null contents.
    fs::resize_file(partial, static_cast<std::uintmax_t>(bytes));
    Sha256 hasher;
    GError* error = nullptr;
    GMappedFile* mapped = g_mapped_file_new(partial.c_str(), FALSE, &error);
    if (!mapped) throw GioError::fromGError(error);
    hasher.update(std::string_view(g_mapped_file_get_contents(mapped), g_mapped_file_get_length(mapped)));
    g_mapped_file_unref(mapped);
    return hasher;
}


// Whether another transfer may help: the connection failed or closed early,
// or the server stopped sending. A mirror that cannot be reached within the
// connect time-out is not waited for again.
bool isCut(HttpErrorKind kind) {
    return kind == HttpErrorKind::connectionError || kind == HttpErrorKind::receiveTimeout;
}

// Turns GIO errors into the client's error type. Time-outs and general failures get kinds that
// isCut accepts, a cancellation gets one that ends the loop.
HttpError fromGio(const GioError& error) {
    if (error.matches(G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
        return HttpError(HttpErrorKind::receiveTimeout, "The server sent nothing for too long.", std::nullopt,
                         error.what());
    if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED))
        return HttpError(HttpErrorKind::cancel, "The request was cancelled.", std::nullopt, error.what());
    return HttpError(HttpErrorKind::connectionError, std::string("The connection failed: ") + error.what(),
                     std::nullopt, error.what());
}

[[nodiscard]] Task<GObjectPtr<GFileOutputStream>> openForAppending(fs::path path) {
    GObjectPtr<GFile> file = adoptGObject(g_file_new_for_path(path.c_str()));
    GFile* target = file.get();
    // The append call creates the file when it is missing. The lambda's raw pointer stays valid
    // because `file` lives in this coroutine's frame until the open is done.
    auto open = gioAsync(
        [target](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            g_file_append_to_async(target, G_FILE_CREATE_NONE, G_PRIORITY_DEFAULT, c, cb, data);
        },
        [](GObject* source, GAsyncResult* result, GError** error) {
            return adoptGObject(g_file_append_to_finish(G_FILE(source), result, error));
        });
    co_return co_await open;
}

}  // namespace

fs::path resumeRecordPath(const fs::path& partial) {
    fs::path record = partial;
    // Appends to the full name instead of replacing the extension: "a.zip" gives "a.zip.resume".
    record += ".resume";
    return record;
}

void removePartialNow(const fs::path& partial) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    fs::remove(resumeRecordPath(partial), ignored);
}

// Example: 400 of 1000 bytes arrive and the connection drops. The next transfer asks for
// "bytes=400-"; a 206 starting at 400 appends the other 600, while a 200 empties the file and
// writes all 1000. In the second case `received` ends at 1400 and `size` at 1000.
Task<ResumableDownload> downloadResumably(HttpClient& client, HttpRequest request, fs::path partial,
                                          ResumePolicy policy, DownloadProgress progress) {
    ResumableDownload result;
    // A page that asks for a range itself gets exactly that, once.
    const bool resumable = !hasHeader(request.headers, "Range") && !hasHeader(request.headers, "If-Range");
    const HttpHeaders baseHeaders = request.headers;
    std::int64_t reported = -1;
    auto report = [&](std::int64_t held, std::int64_t total) {
        // After a restart from zero, nothing is reported until the count passes the highest one
        // already told, which keeps progress from going backwards.
        if (!progress || held <= reported) return;
        reported = held;
        progress(held, total);
    };

    // Captures copies, since it runs on another thread.
    auto lookUp = [partial, url = request.url, resumable] {
        if (!resumable) return Held{};
        return heldNow(partial, url);
    };
    Held held = co_await runOnWorker(lookUp);
    std::exception_ptr failure;
    std::chrono::milliseconds pause = policy.firstPause;

    // At least one transfer runs even when `tries` is 0 or less, so `failure` is set whenever the
    // loop ends without returning. With the default policy the pauses are 500, 1000 and 2000 ms.
    for (int attempt = 1; attempt <= std::max(1, policy.tries); ++attempt) {
        if (attempt > 1) {
            co_await delay(pause);
            pause *= 2;
        }
        failure = nullptr;
        ++result.transfers;
        try {
            // send consumes its request, so each try gets a new copy, free of the range headers of
            // the try before.
            HttpRequest ask = request;
            ask.headers = baseHeaders;
            ask.responseType = ResponseType::stream;
            if (held.bytes > 0 && held.etag) {
                ask.headers.emplace_back("Range", "bytes=" + std::to_string(held.bytes) + "-");
                ask.headers.emplace_back("If-Range", *held.etag);
            }
            HttpResponse response = co_await client.send(std::move(ask));

            std::int64_t start = 0;
            std::int64_t total = response.bodyLength.value_or(-1);
            if (response.status == 206 && resumable) {
                const auto range = parseContentRange(response.header("content-range").value_or(""));
                // Both the start and the ETag must match, or bytes of two different versions could
                // be joined in one file. The connectionError kind lets the loop go on, and with
                // `held` cleared the next try asks for the whole file.
                if (!range || static_cast<std::int64_t>(range->first) != held.bytes || !held.etag || response.header("etag") != held.etag) {
                    held = {};  // the next try starts over
                    throw HttpError(HttpErrorKind::connectionError,
                                    "The mirror answered with another range than the one asked for.", 206);
                }
                start = held.bytes;
                // The total of the whole file, not of this part: 1000 for "bytes 400-999/1000".
                total = range->total ? static_cast<std::int64_t>(*range->total) : -1;
            } else if (response.status != 200 && response.status != 206) {
                // Another status carries its body as it is (204: none).
                start = 0;
            }
            // Checked before the partial file is touched. An unknown total (-1) passes here and is
            // caught by the count in onChunk.
            if (policy.maxBytes && total > *policy.maxBytes)
                throw HttpError(HttpErrorKind::badResponse,
                                "The response body is larger than " + std::to_string(*policy.maxBytes) + " bytes.",
                                response.status);

            Sha256 hasher;
            if (start > 0) {
                auto rehash = [partial, start] { return hashHeldNow(partial, start); };
                hasher = co_await runOnWorker(rehash);
            } else {
                // A new body: the record names its tag, when resuming it is possible at all.
                held = {};
                const std::optional<std::string> etag = response.header("etag");
                // A declared length is required too: without it an early end looks like a normal
                // one, and with a content encoding the bytes on disk do not correspond to offsets
                // in what the server sends.
                if (resumable && response.status == 200 && isStrongEtag(etag) && response.bodyLength) {
                    held.etag = etag;
                    Json record = Json::object();
                    record["url"] = request.url;
                    record["etag"] = *etag;
                    if (partial.has_parent_path()) {
                        auto prepare = [directory = partial.parent_path()] { fs::create_directories(directory); };
                        co_await runOnWorker(prepare);
                    }
                    co_await writeFileAtomically(resumeRecordPath(partial), record.dump());
                }
            }

            // The file is opened for appending below, so old bytes left in it would end up in
            // front of the new body.
            if (start == 0) {
                // Emptied in place, so that the file keeps the mode its caller gave it.
                auto empty = [partial] {
                    std::error_code ignored;
                    if (fs::exists(partial, ignored)) fs::resize_file(partial, 0);
                };
                co_await runOnWorker(empty);
            }
            GObjectPtr<GFileOutputStream> out = co_await openForAppending(partial);
            std::int64_t written = 0;
            // copyStream calls this once a chunk has been written, so the hash and `written` cover
            // only bytes handed to the file. `count` is this transfer's total and excludes
            // `start`.
            auto onChunk = [&](std::string_view chunk, std::int64_t count) {
                hasher.update(chunk);
                written = count;
                result.received += static_cast<std::int64_t>(chunk.size());
                if (policy.maxBytes && start + count > *policy.maxBytes)
                    throw HttpError(HttpErrorKind::badResponse,
                                    "The response body is larger than " + std::to_string(*policy.maxBytes) + " bytes.",
                                    response.status);
                report(start + count, total);
            };
            // C++ does not allow co_await inside a catch handler, so the error is stored, the
            // stream closed, and the error rethrown afterwards.
            std::exception_ptr copyFailure;
            try {
                co_await copyStream(response.stream.get(), G_OUTPUT_STREAM(out.get()), onChunk);
            } catch (const GioError& error) {
                copyFailure = std::make_exception_ptr(fromGio(error));
            } catch (...) {
                copyFailure = std::current_exception();
            }
            // What arrived is on disk before anything else is decided.
            co_await closeOutputStream(G_OUTPUT_STREAM(out.get()));
            // Without a usable ETag the count stays 0, and the next try starts over.
            if (held.etag) held.bytes = start + written;
            if (copyFailure) std::rethrow_exception(copyFailure);
            // A connection can end without a read error, so the length is compared as well.
            // Resumed at 400 with 600 declared and 350 received, this reports 750 of 1000, and the
            // next try continues from 750.
            if (response.bodyLength && written < *response.bodyLength)
                throw HttpError(HttpErrorKind::connectionError,
                                "The connection closed after " + std::to_string(start + written) + " of " +
                                    std::to_string(start + *response.bodyLength) + " bytes.");

            result.size = start + written;
            result.sha256 = hasher.finish();
            result.whole = response.status == 200 || response.status == 206;
            if (result.whole && start == 0 && total < 0) report(result.size, result.size);
            response.stream = {};
            result.response = std::move(response);
            // Only the record goes; the finished file stays for the caller to move.
            auto forget = [record = resumeRecordPath(partial)] {
                std::error_code ignored;
                fs::remove(record, ignored);
            };
            co_await runOnWorker(forget);
            co_return result;
        } catch (const HttpError& error) {
            failure = std::current_exception();
            // A body refused as too large is not worth resuming.
            if (error.kind() == HttpErrorKind::badResponse) held = {};
            if (!isCut(error.kind())) break;
        } catch (const GioError& error) {
            // Reached by errors from outside the copy, such as opening or closing the file. They
            // are retried while tries remain, except for a cancellation.
            failure = std::make_exception_ptr(fromGio(error));
            if (error.matches(G_IO_ERROR, G_IO_ERROR_CANCELLED)) break;
        }
    }
    // Keeps the file only when it has what heldNow will ask for: some bytes and a strong ETag.
    const bool keep = policy.keepPartial && held.etag && held.bytes > 0;
    auto cleanUp = [partial, keep] {
        if (!keep) removePartialNow(partial);
    };
    co_await runOnWorker(cleanUp);
    // Raises the error of the last transfer; each new try cleared the one before it.
    std::rethrow_exception(failure);
}

}  // namespace brevina
