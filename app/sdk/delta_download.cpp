/*
 * Builds a new archive out of ranges from the mirror and records of a kept older archive.
 * assembleDelta reads the new archive's end to get its directory, plans against the kept one's
 * directory, writes the copied records and the end into a file of full size, then streams the
 * missing spans into it and hashes the result. All requests carry one ETag, so the parts belong to
 * one version. downloadDelta wraps this, removes the file after a failure and reports it as
 * DeltaFallback, except for a cancelled request, which it passes on.
 */
#include "app/sdk/delta_download.h"

#include <gio/gio.h>

#include <algorithm>
#include <fstream>
#include <utility>
#include <vector>

#include "app/net/content_range.h"
#include "app/net/stream_to_file.h"
#include "app/runtime/gio_awaiter.h"
#include "app/runtime/gio_error.h"
#include "app/runtime/gobject_ptr.h"
#include "app/runtime/when_all.h"
#include "app/runtime/worker.h"
#include "app/sdk/zip_delta_plan.h"
#include "app/storage/sha256.h"

namespace brevina {

namespace fs = std::filesystem;

namespace {

// A ZIP local header starts with the bytes 50 4b 03 04, which read as this number in little-endian
// order.
constexpr std::uint32_t localSignature = 0x04034b50;

// "bytes FIRST-LAST/TOTAL" of a 206 answer, as signed numbers for the
// arithmetic on offsets.
struct AnsweredRange {
    // Both ends are inclusive: "bytes 100-199/1000" has first 100, last 199 and a length of last -
    // first + 1 = 100.
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t total = 0;
};

AnsweredRange contentRangeOf(const HttpResponse& response) {
    const std::optional<ContentRange> range = parseContentRange(response.header("content-range").value_or(""));
    if (!range || !range->total || range->last >= *range->total)
        throw DeltaFallback("the mirror's Content-Range is missing or malformed");
    return {static_cast<std::int64_t>(range->first), static_cast<std::int64_t>(range->last),
            static_cast<std::int64_t>(*range->total)};
}

// A range answer must be a 206 of the asked tag.
void expectPartial(const HttpResponse& response, const std::string& etag) {
    // The tag is compared first: with If-Range, a mirror whose archive changed answers with the
    // whole new one and status 200, and this order reports the change instead of the status. A
    // missing ETag header counts as a change.
    if (response.header("etag") != etag) throw DeltaFallback("the archive's ETag changed during the update");
    if (response.status != 206)
        throw DeltaFallback("the mirror answered " + std::to_string(response.status) + " where a range was asked");
}

HttpRequest rangeRequest(const std::string& url, const std::string& etag, const std::string& range) {
    HttpRequest request;
    request.url = url;
    request.headers = {{"Range", "bytes=" + range}, {"If-Range", etag}};
    request.responseType = ResponseType::stream;
    // Every 2xx status is let through so that a 200 reaches expectPartial, which gives the reason
    // for refusing it.
    request.validateStatus = [](int status) { return status >= 200 && status < 300; };
    return request;
}

// Counts what crossed the network.
struct Tally {
    std::int64_t fetched = 0;
    std::size_t requests = 0;
};

Task<std::pair<std::string, AnsweredRange>> fetchToMemory(HttpClient& client, const std::string& url,
                                                         const std::string& etag, std::string range,
                                                         std::int64_t limit, Tally& tally) {
    ++tally.requests;
    HttpResponse response = co_await client.send(rangeRequest(url, etag, range));
    expectPartial(response, etag);
    const AnsweredRange answered = contentRangeOf(response);
    // `limit` is an upper bound, not the exact length: a suffix range such as "-65536" on an
    // archive of 1000 bytes rightly brings back only 1000.
    if (answered.last - answered.first + 1 > limit) throw DeltaFallback("a range answer was larger than asked");
    GObjectPtr<GOutputStream> memory = adoptGObject(g_memory_output_stream_new_resizable());
    std::int64_t received = 0;
    auto count = [&](std::string_view chunk, std::int64_t) {
        received += static_cast<std::int64_t>(chunk.size());
        tally.fetched += static_cast<std::int64_t>(chunk.size());
        // The header's length was checked above, but the body may still run longer than it says;
        // raising here stops the copy early.
        if (received > limit) throw DeltaFallback("a range answer was larger than asked");
    };
    co_await copyStream(response.stream.get(), memory.get(), count);
    if (received != answered.last - answered.first + 1) throw DeltaFallback("a range answer was cut short");
    const auto* data = static_cast<const char*>(g_memory_output_stream_get_data(G_MEMORY_OUTPUT_STREAM(memory.get())));
    co_return std::pair(std::string(data, static_cast<std::size_t>(received)), answered);
}

// Streams one part of the new archive into `destination` at its offset.
Task<void> fetchToFile(HttpClient& client, const std::string& url, const std::string& etag, ByteSpan span,
                       fs::path destination, Tally& tally) {
    const std::int64_t first = static_cast<std::int64_t>(span.offset);
    // Range ends are inclusive, so offset 100 and length 50 ask for "100-149". A length of 0
    // cannot be written this way, so a span must hold at least one byte.
    const std::int64_t last = first + static_cast<std::int64_t>(span.length) - 1;
    ++tally.requests;
    HttpResponse response =
        co_await client.send(rangeRequest(url, etag, std::to_string(first) + "-" + std::to_string(last)));
    expectPartial(response, etag);
    const AnsweredRange answered = contentRangeOf(response);
    // The exact range is required because the bytes go to a fixed offset in the file.
    if (answered.first != first || answered.last != last) throw DeltaFallback("the mirror sent another range");

    GObjectPtr<GFile> file = adoptGObject(g_file_new_for_path(destination.c_str()));
    GFile* target = file.get();
    // This opens an existing file without truncating it, so assembleNow must have created it. Each
    // fetch has its own stream and position, which lets parallel fetches write their spans side by
    // side.
    GObjectPtr<GFileIOStream> io = co_await gioAsync(
        [target](GCancellable* c, GAsyncReadyCallback cb, gpointer data) {
            g_file_open_readwrite_async(target, G_PRIORITY_DEFAULT, c, cb, data);
        },
        [](GObject* source, GAsyncResult* result, GError** error) {
            return adoptGObject(g_file_open_readwrite_finish(G_FILE(source), result, error));
        });
    GError* error = nullptr;
    if (!g_seekable_seek(G_SEEKABLE(io.get()), first, G_SEEK_SET, nullptr, &error)) throw GioError::fromGError(error);
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(io.get()));
    std::int64_t received = 0;
    auto count = [&](std::string_view chunk, std::int64_t) {
        received += static_cast<std::int64_t>(chunk.size());
        tally.fetched += static_cast<std::int64_t>(chunk.size());
        if (received > static_cast<std::int64_t>(span.length)) throw DeltaFallback("a range answer was too long");
    };
    co_await copyStream(response.stream.get(), out, count);
    if (!g_io_stream_close(G_IO_STREAM(io.get()), nullptr, &error)) throw GioError::fromGError(error);
    if (received != static_cast<std::int64_t>(span.length)) throw DeltaFallback("a range answer was cut short");
}

// The kept archive's directory, read from its file.
ZipLayout keptLayoutNow(const fs::path& kept) {
    GError* error = nullptr;
    GMappedFile* mapped = g_mapped_file_new(kept.c_str(), FALSE, &error);
    if (!mapped) throw GioError::fromGError(error);
    std::string_view bytes(g_mapped_file_get_contents(mapped), g_mapped_file_get_length(mapped));
    try {
        // `bytes` points into the mapping, so parsing must end before the unref. The mapping is a
        // plain C object, so the exception path has to release it as well.
        ZipLayout layout = readZipLayout(bytes);
        g_mapped_file_unref(mapped);
        return layout;
    } catch (...) {
        g_mapped_file_unref(mapped);
        throw;
    }
}

// Lays out the new archive: its size, the entries taken from the kept
// archive (whose local headers must name them), and the bytes already read
// from the new archive's end (from `tailOffset` on) at their place.
void assembleNow(const fs::path& kept, const fs::path& destination, std::uint64_t size, std::uint64_t tailOffset,
                 const std::string& tail, const std::vector<EntryCopy>& copies) {
    {
        // An fstream opened for both reading and writing does not create a missing file, so it is
        // created here, in a scope that closes it before the resize.
        std::ofstream create(destination, std::ios::binary | std::ios::trunc);
        if (!create) throw std::runtime_error("Cannot create " + destination.string());
    }
    // With the full size set up front, copies, tail and later fetches can each be written at their
    // final offset; what is not written yet reads as zeros.
    fs::resize_file(destination, size);
    std::ifstream in(kept, std::ios::binary);
    std::fstream out(destination, std::ios::binary | std::ios::in | std::ios::out);
    if (!in || !out) throw std::runtime_error("Cannot open the archives to assemble the update");
    std::vector<char> buffer(1 << 20);
    for (const EntryCopy& copy : copies) {
        // The fixed part of a ZIP local header is 30 bytes, with the name's length at offset 26
        // and the name right behind the 30. Its numbers are little-endian: the bytes 05 00 give 5.
        char header[30];
        in.seekg(static_cast<std::streamoff>(copy.keptOffset));
        in.read(header, sizeof header);
        const std::string_view view(header, sizeof header);
        auto read16 = [&](std::size_t at) {
            return static_cast<std::uint16_t>(static_cast<unsigned char>(view[at]) |
                                              (static_cast<unsigned char>(view[at + 1]) << 8));
        };
        const std::uint32_t signature = read16(0) | (static_cast<std::uint32_t>(read16(2)) << 16);
        std::string name(read16(26), '\0');
        in.read(name.data(), static_cast<std::streamsize>(name.size()));
        if (!in || signature != localSignature || name != copy.name)
            throw DeltaFallback("the kept archive's record of " + copy.name + " does not match its directory");
        // Goes back to the start of the record, since the header read for the check is part of
        // what is copied.
        in.seekg(static_cast<std::streamoff>(copy.keptOffset));
        out.seekp(static_cast<std::streamoff>(copy.newOffset));
        for (std::uint64_t left = copy.length; left > 0;) {
            const auto piece = static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size()));
            in.read(buffer.data(), piece);
            if (in.gcount() != piece) throw DeltaFallback("the kept archive is shorter than its directory says");
            out.write(buffer.data(), piece);
            left -= static_cast<std::uint64_t>(piece);
        }
    }
    // The bytes read from the new archive's end go last: they are the new ones.
    out.seekp(static_cast<std::streamoff>(tailOffset));
    // Whatever a copied record put at or past tailOffset is overwritten here.
    out.write(tail.data(), static_cast<std::streamsize>(tail.size()));
    out.flush();
    // A failed write leaves the stream in its error state, so this one test covers the copies and
    // the tail.
    if (!out) throw std::runtime_error("Cannot write " + destination.string());
}

Task<DeltaResult> assembleDelta(HttpClient& client, std::string url, std::string etag, fs::path kept,
                                fs::path destination, ArchiveCheck accept, DeltaOptions options) {
    Tally tally;
    // The archive's end: its end record, and often the whole directory.
    auto last = co_await fetchToMemory(client, url, etag, "-" + std::to_string(options.tailBytes), options.tailBytes, tally);
    std::string tail = std::move(last.first);
    const AnsweredRange tailRange = last.second;
    // Checked before a file of that size is created on disk.
    if (options.maxBytes && tailRange.total > *options.maxBytes)
        throw DeltaFallback("the archive is larger than its signed size of " + std::to_string(*options.maxBytes) +
                            " bytes");
    const auto size = static_cast<std::uint64_t>(tailRange.total);
    const ZipEndRecord end = findEndRecord(tail, size);
    const auto tailStart = static_cast<std::uint64_t>(tailRange.first);
    if (end.directoryOffset < tailStart) {
        // A directory larger than the first read: the rest of it in one more.
        const std::int64_t missing = static_cast<std::int64_t>(tailStart - end.directoryOffset);
        // With the tail starting at 1000 and the directory at 900, this asks for "900-999", at
        // most 100 bytes, which then go in front of the tail.
        auto head = co_await fetchToMemory(
            client, url, etag, std::to_string(end.directoryOffset) + "-" + std::to_string(tailStart - 1), missing, tally);
        tail = head.first + tail;
    }
    // `tail` holds the archive from `held` on: the directory, the end record
    // and, when the directory is small, the last records too.
    const std::uint64_t held = std::min(tailStart, end.directoryOffset);
    // Offsets in the archive become indexes into `tail` by subtracting `held`: with the tail from
    // 1000 and the directory at 1200, the directory starts at index 200.
    const ZipLayout incoming = readZipLayout(
        std::string_view(tail).substr(end.directoryOffset - held, end.directorySize), end, size);

    auto readKept = [kept] { return keptLayoutNow(kept); };
    const ZipLayout keptLayout = co_await runOnWorker(readKept);
    const DeltaPlan plan = planZipDelta(keptLayout, incoming);
    // What the first read brought need not be fetched again.
    std::vector<ByteSpan> fetches;
    for (ByteSpan span : plan.fetches) {
        // With `held` at 1000, a span of 100 bytes at 950 is cut to 50, and one that starts at
        // 1000 or later is skipped.
        if (span.offset >= held) continue;
        span.length = std::min(span.length, held - span.offset);
        fetches.push_back(span);
    }

    auto assemble = [kept, destination, size, held, tail, copies = plan.copies] {
        assembleNow(kept, destination, size, held, tail, copies);
    };
    // This must finish before the first fetch: fetchToFile needs the file to exist, and the
    // truncation in assembleNow would wipe bytes already fetched.
    co_await runOnWorker(assemble);

    // Five spans with `parallel` at 2 run as batches of 2, 2 and 1. The tasks hold references to
    // url, etag and tally in this coroutine, which waits for each batch. The lower bound of 1
    // keeps the loop advancing when the setting is 0 or negative.
    for (std::size_t next = 0; next < fetches.size();) {
        std::vector<Task<void>> batch;
        for (int i = 0; i < std::max(1, options.parallel) && next < fetches.size(); ++i, ++next)
            batch.push_back(fetchToFile(client, url, etag, fetches[next], destination, tally));
        co_await whenAll(std::move(batch));
    }

    auto hash = [destination] { return Sha256::ofFile(destination); };
    DeltaResult result;
    // The digest is read back from the finished file, so it covers copied, fetched and tail bytes
    // alike.
    result.sha256 = co_await runOnWorker(hash);
    // Bytes from the kept archive may be what is wrong with a refused
    // archive; one made only of the mirror's bytes is refused by the caller
    // like any full download.
    const bool usedKept = std::any_of(plan.copies.begin(), plan.copies.end(),
                                      [held](const EntryCopy& copy) { return copy.newOffset < held; });
    // Copies that start at or past `held` do not count as used, because the tail has overwritten
    // them. An empty `accept` skips the check.
    if (const auto refusal = accept && usedKept ? accept(result.sha256) : std::nullopt)
        throw DeltaFallback("the assembled archive was refused: " + *refusal);
    result.size = static_cast<std::int64_t>(size);
    result.fetched = tally.fetched;
    result.copied = static_cast<std::int64_t>(plan.copiedBytes());
    result.requests = tally.requests;
    co_return result;
}

}  // namespace

Task<DeltaResult> downloadDelta(HttpClient& client, std::string url, std::string etag, fs::path kept,
                                fs::path destination, ArchiveCheck accept, DeltaOptions options) {
    // A coroutine cannot co_await inside a catch handler, so the failure is carried out of it and
    // rethrown once the file has been removed on a worker.
    std::exception_ptr failure;
    try {
        // `destination` is copied while the other arguments are moved, because the removal below
        // still needs it.
        co_return co_await assembleDelta(client, std::move(url), std::move(etag), std::move(kept), destination,
                                         std::move(accept), options);
    } catch (const DeltaFallback&) {
        failure = std::current_exception();
    } catch (const HttpError& error) {
        // A cancelled request is no reason to try another way, so it goes up unchanged instead of
        // becoming a DeltaFallback.
        if (error.kind() == HttpErrorKind::cancel) throw;
        failure = std::make_exception_ptr(DeltaFallback(error.what()));
    } catch (const std::exception& error) {
        failure = std::make_exception_ptr(DeltaFallback(error.what()));
    }
    auto remove = [destination] {
        std::error_code ignored;
        fs::remove(destination, ignored);
    };
    co_await runOnWorker(remove);
    std::rethrow_exception(failure);
}

}  // namespace brevina
