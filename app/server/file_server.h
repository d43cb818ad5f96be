// FileServer: the application's one HTTPS server, listening on 127.0.0.1 on
// the port of its last start (kept in a record), or on one that the system
// picks when that one is taken or there is no record.
//
// It serves to the embedded web view the unpacked SDK bundles, downloaded
// files, the plain files of the storage namespaces and any local file named by
// its absolute path ("/__custom/"), with single byte ranges, HEAD and the CORS
// headers on every answer. It presents the installation's own self-signed
// certificate for "localhost" and answers only connections that come from
// processes of the same operating-system user as the application; others are
// closed without a response.
//
// It runs on a thread of its own with its own GLib loop, so serving files
// never waits on drawing or bridge work, and they never wait on it. What it
// reads of storage (the root, the download root) it takes as an immutable
// layout per request. The methods below are for the application's thread.
//
// One instance lives for the whole process (`instance()`); tests make their
// own with a storage service of their choice.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/loop_thread.h"
#include "app/runtime/observable.h"
#include "app/runtime/task.h"
#include "app/server/page_origin_guard.h"
#include "app/server/bundle_swap_notices.h"
#include "app/storage/local_storage_service.h"

namespace brevina {

class ServerExchange;

// Answers a request of "/stream/" given the rest of its path after the
// prefix, still percent-encoded; it runs where the server's other requests run.
using StreamRoute = std::function<Task<void>(std::shared_ptr<const StorageLayout> layout, ServerExchange& exchange,
                                             std::string encodedRest)>;

class FileServer {
public:
    static FileServer& instance();

    explicit FileServer(LocalStorageService& storage = LocalStorageService::instance());
    ~FileServer();
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    // Starts the server unless it already runs, and yields its port. Loads (or
    // first makes) the installation's TLS identity below the storage root.
    // A failure is logged ("Failed to start") and rethrown; the server then
    // stays not started. A call while another is starting the server waits
    // for that start, then yields its port (or starts afresh when it failed).
    [[nodiscard]] Task<int> start();

    // Installs the responder of "/stream/" (until then its requests get 404).
    // Set it before the start.
    void setStreamRoute(StreamRoute route) { m_streamRoute = std::move(route); }

    // The origins of configured development servers, whose pages may read
    // the file routes besides the local origin's own. The application's
    // thread, before or after the start.
    void setDevelopmentOrigins(std::vector<std::string> origins);

    // True while a start is under way.
    Observable<bool>& starting() { return m_starting; }

    // The port it listens on; absent until a start succeeded.
    std::optional<int> port() const { return m_port; }

    // URL builders; each is absent while the port is. See local_urls.h.
    std::optional<std::string> baseUrl() const;
    std::optional<std::string> sdkFileUrl(std::string_view sdkId, std::string_view file) const;
    std::optional<std::string> downloadedFileUrl(std::string_view relPath) const;

    // The certificate that the server presents, as PEM text and as a GIO
    // certificate (compare with g_tls_certificate_is_same): the web view trusts
    // exactly this certificate for the local server. Absent / null before a
    // successful start.
    std::optional<std::string> certificatePem() const;
    GTlsCertificate* tlsCertificate() const;

    // The SDK directory `directory` (absolute) holds another bundle now: the
    // server forgets what it kept in memory of its files. Any thread; call it
    // after the swap and before a page loads the directory again.
    void noteBundleSwapped(const std::filesystem::path& directory) { m_bundleSwaps.noteSwapped(directory); }

private:
    class Running;

    LocalStorageService& m_storage;
    StreamRoute m_streamRoute;
    std::vector<std::string> m_developmentOrigins;  // the application's thread
    SharedPageOrigins m_pageOrigins;                // read by the server's thread
    BundleSwapNotices m_bundleSwaps;  // thread-safe; read on the server's thread
    // Made and destroyed on the server's thread.
    std::unique_ptr<Running> m_running;
    LoopThread m_thread{"file-server"};
    std::optional<int> m_port;
    Observable<bool> m_starting{false};
};

}  // namespace brevina
