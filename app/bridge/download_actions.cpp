#include "app/bridge/download_actions.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

#include "app/bridge/body_limit.h"
#include "app/bridge/bridge_dispatcher.h"
#include "app/bridge/handler_reply.h"
#include "app/bridge/payload_fields.h"
#include "app/logging/logger.h"
#include "app/net/http_client.h"
#include "app/net/resumable_download.h"
#include "app/platform/save_dialog.h"
#include "app/runtime/async_scope.h"
#include "app/runtime/clock.h"
#include "app/runtime/file_io.h"
#include "app/runtime/gio_awaiter.h"
#include "app/runtime/worker.h"
#include "app/server/file_server.h"
#include "app/storage/base64.h"
#include "app/storage/local_storage_service.h"

namespace brevina {

namespace fs = std::filesystem;

namespace {

LocalStorageService& storage() { return LocalStorageService::instance(); }

bool belowFourHundred(int status) { return status > 0 && status < 400; }

// A new empty file of this call's own named after `pattern` (its last six
// characters "XXXXXX" replaced) with `mode` (less the umask), for a partial
// download. Runs on a worker.
fs::path makePartialFileNow(const fs::path& pattern, int mode) {
    if (pattern.has_parent_path()) fs::create_directories(pattern.parent_path());
    std::string name = pattern.string();
    const int fd = g_mkstemp_full(name.data(), O_RDWR | O_CLOEXEC, mode);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot create a file for the download");
    ::close(fd);
    return fs::path(name);
}

// Removes a partial download that did not reach its place: when the call
// fails, or its task is dropped. Movable, so that it can be made on a worker:
// a call dropped while the file is being created drops the worker's result,
// and with it the file.
class PartialFile {
public:
    explicit PartialFile(fs::path path) : m_path(std::move(path)) {}
    ~PartialFile() {
        if (!m_kept) removePartialNow(m_path);
    }
    PartialFile(PartialFile&& other) noexcept : m_path(std::move(other.m_path)), m_kept(std::exchange(other.m_kept, true)) {}
    PartialFile(const PartialFile&) = delete;
    PartialFile& operator=(const PartialFile&) = delete;
    PartialFile& operator=(PartialFile&&) = delete;
    const fs::path& path() const { return m_path; }
    void keep() { m_kept = true; }

private:
    fs::path m_path;
    bool m_kept = false;
};

// GET `url` with the body taken as raw bytes: through a partial file, so that
// a cut transfer resumes. A status of 400 or above, and a body over
// maxInMemoryBodyBytes, raise the client's error; a response without body
// data raises `emptyText`.
Task<std::string> fetchBytes(HttpClient& client, std::string url, std::string emptyText) {
    // In the shared temporary directory: readable by this user only.
    auto make = [] { return PartialFile(makePartialFileNow(fs::path(g_get_tmp_dir()) / "brevina-download-XXXXXX", 0600)); };
    PartialFile partial(co_await runOnWorker(make));
    HttpRequest request;
    request.url = std::move(url);
    request.validateStatus = belowFourHundred;
    ResumableDownload download = co_await downloadResumably(
        client, std::move(request), partial.path(), ResumePolicy{.maxBytes = maxInMemoryBodyBytes});
    auto read = [path = partial.path()] { return readFileIfExistsNow(path).value_or(std::string()); };
    std::string bytes = co_await runOnWorker(read);
    (void)download;
    if (bytes.empty()) throw std::runtime_error(emptyText);
    co_return bytes;
}

std::string decodeBase64(std::string_view text) {
    std::optional<std::string> bytes = base64::decode(text);
    if (!bytes) throw std::runtime_error("Invalid base64 text");
    return std::move(*bytes);
}

// The reply of DOWNLOAD_FILE and SAVE_BASE64_FILE once `path` is stored.
Json storedFileReply(const std::string& path) {
    Json reply = Json::object();
    reply["success"] = true;
    std::optional<std::string> localUrl = FileServer::instance().downloadedFileUrl(path);
    reply["localUrl"] = localUrl ? Json(*localUrl) : Json(nullptr);
    reply["path"] = path;
    if (std::optional<fs::path> root = storage().downloadRoot()) reply["downloadRoot"] = root->string();
    return reply;
}

// ---- DOWNLOAD_TO_PATH ----

HttpHeaders requestHeaders(const Json& headers) {
    HttpHeaders result;
    for (const auto& [name, value] : headers.items())
        result.emplace_back(name, value.is_string() ? value.get<std::string>() : value.dump());
    return result;
}

Json progressMessage(const std::string& action, std::int64_t received, std::int64_t total, const Json& meta) {
    Json message = Json::object();
    message["action"] = action;
    message["received"] = received;
    message["total"] = total;
    message["progress"] = total >= 1 ? static_cast<double>(received) / static_cast<double>(total) : 0.0;
    for (const auto& [key, value] : meta.items()) message[key] = value;
    return message;
}

// Makes way for the download: the parent directories exist. A file already
// there stays until the whole new one is renamed over it, so a failed or
// later-finishing call never removes a file another call reported.
void prepareDestination(const fs::path& destination) {
    if (destination.has_parent_path()) fs::create_directories(destination.parent_path());
    if (fs::is_directory(fs::symlink_status(destination)))
        throw std::runtime_error("destPath is a directory: " + destination.string());
}

}  // namespace

bool ProgressThrottle::shouldSend(std::int64_t received, std::int64_t total) {
    const auto now = Clock::current().monotonicNow();
    const bool complete = total > 0 && received >= total;
    if (!complete && m_lastSent && now - *m_lastSent <= std::chrono::microseconds(99999)) return false;
    m_lastSent = now;
    return true;
}

Task<ActionReply> handleDownloadFile(BridgeDispatcher& dispatcher, ActionInput input) {
    const Json& payload = payloadObject(input.message);
    const std::optional<std::string> url = optionalStringMember(payload, "url");
    const std::optional<std::string> path = optionalStringMember(payload, "path");
    if (!url || !path) co_return failureReply("Missing url or path");
    std::string bytes = co_await fetchBytes(dispatcher.httpClient(), *url, "Empty response");
    const fs::path stored = co_await storage().writeDownloadedFile(*path, std::move(bytes));
    (void)stored;
    co_return storedFileReply(*path);
}

Task<ActionReply> handleSaveBase64File(BridgeDispatcher&, ActionInput input) {
    const Json& payload = payloadObject(input.message);
    const std::string* text = stringMemberRef(payload, "base64");  // read in place: it may be large
    const std::optional<std::string> path = optionalStringMember(payload, "path");
    if (!text || !path) co_return failureReply("Missing base64 or path");
    std::string bytes = decodeBase64(*text);
    const fs::path stored = co_await storage().writeDownloadedFile(*path, std::move(bytes));
    (void)stored;
    co_return storedFileReply(*path);
}

Task<ActionReply> handleDeleteFile(BridgeDispatcher&, ActionInput input) {
    const std::optional<std::string> path = optionalStringMember(payloadObject(input.message), "path");
    if (!path) co_return failureReply("Missing path");
    const bool deleted = co_await storage().deleteDownloadedFile(*path);
    co_return Json{{"success", deleted}};
}

Task<ActionReply> handleSaveFileToDownloads(BridgeDispatcher& dispatcher, ActionInput input) {
    const Json& payload = payloadObject(input.message);
    const std::optional<std::string> filename = optionalStringMember(payload, "filename");
    const std::optional<std::string> url = optionalStringMember(payload, "url");
    const std::string* text = stringMemberRef(payload, "base64");  // read in place: it may be large
    if (!filename || (!url && !text)) co_return failureReply("Missing filename, and either url or base64");

    std::string bytes;
    if (url)
        bytes = co_await fetchBytes(dispatcher.httpClient(), *url, "Empty response from URL");
    else
        bytes = decodeBase64(*text);

    // The file name is only the dialog's suggestion: nothing is built from it.
    std::optional<fs::path> chosen = co_await platform::SaveDialog::current().chooseSavePath("Save PDF", *filename);
    if (!chosen) co_return failureReply("Cancelled");
    // The learner's own file: the mode any new file of theirs gets, not the support directory's 0600.
    co_await writeFileAtomically(*chosen, std::move(bytes), usualFileMode());
    co_return Json{{"success", true}, {"path", chosen->string()}};
}

Task<ActionReply> handleDownloadToPath(BridgeDispatcher& dispatcher, ActionInput input) {
    const Json& payload = payloadObject(input.message);
    const std::optional<std::string> url = nonEmptyStringMember(payload, "url");
    const std::optional<std::string> destPath = nonEmptyStringMember(payload, "destPath");
    if (!url) co_return failureReply("Missing \"url\" in payload");
    if (!destPath) co_return failureReply("Missing \"destPath\" in payload");
    const std::optional<std::string> progressAction = optionalStringMember(payload, "progressAction");
    const Json progressMeta = objectMember(payload, "progressMeta");
    const std::uint64_t document = input.callerDocument;  // progress goes to the page that asked, and stops after it
    HttpHeaders headers = requestHeaders(objectMember(payload, "headers"));

    const fs::path destination(*destPath);
    auto prepare = [destination] { prepareDestination(destination); };
    co_await runOnWorker(prepare);

    HttpRequest request;
    request.url = *url;
    request.headers = std::move(headers);
    request.validateStatus = belowFourHundred;

    // Progress announces -1 when the length of the decoded body is unknown;
    // a transfer that starts over is not announced until it passes what was
    // announced before.
    ProgressThrottle throttle;
    auto onProgress = [&](std::int64_t received, std::int64_t total) {
        if (!progressAction || !throttle.shouldSend(received, total)) return;
        // Not waited for: the transfer goes on while the page takes the message.
        // pushToPage takes its own reference to the web view before it first
        // suspends, so the push may outlive this call and its dispatcher.
        spawn(dispatcher.pushToPage(progressMessage(*progressAction, received, total, progressMeta), document),
              "DOWNLOAD_TO_PATH progress");
    };
    // The body goes to a partial file of this call's own beside the
    // destination, renamed over it only once whole: the destination only ever
    // holds whole files.
    auto make = [destination] { return PartialFile(makePartialFileNow(temporaryPathPattern(destination), 0666)); };
    PartialFile partial(co_await runOnWorker(make));
    ResumableDownload download =
        co_await downloadResumably(dispatcher.httpClient(), std::move(request), partial.path(), ResumePolicy{}, onProgress);
    auto place = [from = partial.path(), destination] { fs::rename(from, destination); };
    co_await runOnWorker(place);
    partial.keep();
    const std::int64_t size = download.size;

    Json reply = Json::object();
    reply["success"] = true;
    reply["filePath"] = *destPath;
    reply["size"] = size;
    co_return reply;
}

Task<void> loadDownloadRoot() {
    std::exception_ptr failure;
    try {
        const std::optional<Json> value = co_await storage().readRecordData("download_root");
        if (value && value->is_object()) {
            const std::optional<std::string> active = optionalStringMember(*value, "activePath");
            storage().setDownloadRoot(active ? std::optional<fs::path>(*active) : std::nullopt);
            Logger::info(LogTag::storage, "Download root config loaded: active=" + active.value_or("null"));
        } else {
            storage().setDownloadRoot(std::nullopt);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The active root keeps its previous value.
    if (failure) Logger::error(LogTag::storage, "Failed to load download root config", errorText(failure));
}

std::vector<ActionRow> downloadActionRows() {
    return {
        {BridgeActionFromSdk::downloadFile, replyingFailures(handleDownloadFile)},
        {BridgeActionFromSdk::saveBase64File, replyingFailures(handleSaveBase64File)},
        {BridgeActionFromSdk::deleteFile, replyingFailures(handleDeleteFile)},
        {BridgeActionFromSdk::saveFileToDownloads, replyingFailures(handleSaveFileToDownloads)},
        {BridgeActionFromSdk::downloadToPath, replyingFailures(handleDownloadToPath, ArgumentErrors::replyFailure)},
    };
}

}  // namespace brevina
