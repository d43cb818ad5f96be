#include "app/server/file_server.h"

#include <libsoup/soup.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/http/http_server.h"
#include "app/http/repeated_log_line.h"
#include "app/http/server_exchange.h"
#include "app/logging/logger.h"
#include "app/runtime/clock.h"
#include "app/runtime/gio_error.h"
#include "app/runtime/observable_wait.h"
#include "app/server/file_responder.h"
#include "app/server/local_urls.h"
#include "app/server/open_file_limit.h"
#include "app/server/peer_credentials.h"
#include "app/server/port_record.h"
#include "app/server/route_table.h"
#include "app/server/tls_identity.h"

namespace brevina {

namespace {

// How much nicer the server's thread is than the thread that starts it.
constexpr int serverThreadNiceness = 5;

GObjectPtr<GTlsCertificate> tlsCertificateFrom(const ServerIdentity& identity) {
    const std::string pem = identity.certificatePem + identity.privateKeyPem;
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_pem(pem.c_str(), static_cast<gssize>(pem.size()), &error);
    if (!certificate) throw GioError::fromGError(error);
    return adoptGObject(certificate);
}

// Only processes of this user may connect; another user's connection is
// closed before anything is read. A netlink query that the kernel answers at
// once, without I/O. The refusals are logged once per peer and then counted
// per minute: a flood of them floods neither the log nor the loop. Belongs to
// the server's thread.
class PeerCheck {
public:
    bool admit(GSocket* socket) {
        const std::optional<uid_t> peer = localPeerUid(g_socket_get_fd(socket));
        if (peer && *peer == ::geteuid()) return true;
        auto& line = m_refusals[peer];
        if (!line)
            line = std::make_unique<RepeatedLogLine>(
                LogTag::fileServer, peer ? "Refused a connection from user " + std::to_string(*peer)
                                         : std::string("Refused a connection whose peer is unknown"));
        line->note();
        return false;
    }

private:
    std::map<std::optional<uid_t>, std::unique_ptr<RepeatedLogLine>> m_refusals;
};

}  // namespace

// The listening server with its identity and the requests in progress.
class FileServer::Running {
public:
    // Listens on `port`, or on one the system picks when it is 0.
    Running(LocalStorageService& storage, const StreamRoute& streamRoute, const SharedPageOrigins& pageOrigins,
            const BundleSwapNotices& bundleSwaps, ServerIdentity identity, const ConnectionLimits& limits, int port)
        : m_storage(storage),
          m_streamRoute(streamRoute),
          m_pageOrigins(pageOrigins),
          m_identity(std::move(identity)),
          m_certificate(tlsCertificateFrom(m_identity)),
          m_tls(TlsServerContext::fromPem(m_identity.certificatePem, m_identity.privateKeyPem)),
          m_sdkAssetCache(SmallFileCache::Limits{}, &bundleSwaps),
          m_http(
              m_tls, [this](GSocket* socket) { return m_peerCheck.admit(socket); },
              [this](ServerExchange& exchange) { return handle(exchange); }, limits, port) {}

    int port() const { return m_http.port(); }
    const ServerIdentity& identity() const { return m_identity; }
    GTlsCertificate* certificate() const { return m_certificate.get(); }

private:
    // One request, from routing to the last byte. A failure is logged with
    // the time spent and answered with 500 when nothing has gone out yet,
    // else by closing the connection.
    Task<void> handle(ServerExchange& exchange) {
        const RequestHead& request = exchange.request();
        const std::string& path = request.path;
        const Route route = matchRoute(path);
        if ((route.kind == RouteKind::customFile || route.kind == RouteKind::namespaceFile) &&
            !admitFileRouteRequest(exchange, path.substr(0, path.size() - route.rest.size())))
            co_return;
        if (request.method == "OPTIONS") {
            exchange.sendSimple(SOUP_STATUS_NO_CONTENT, {});
            co_return;
        }
        if (request.method != "GET" && request.method != "HEAD") {
            exchange.sendSimple(SOUP_STATUS_METHOD_NOT_ALLOWED, {});
            co_return;
        }
        switch (route.kind) {
        case RouteKind::health:
            exchange.sendSimple(SOUP_STATUS_OK, "OK");
            co_return;
        case RouteKind::notFound:
            exchange.sendSimple(SOUP_STATUS_NOT_FOUND, "Not Found");
            co_return;
        case RouteKind::stream:
            if (!m_streamRoute) {
                exchange.sendSimple(SOUP_STATUS_NOT_FOUND, "Not Found");
                co_return;
            }
            break;
        default:
            break;
        }
        Clock& clock = Clock::current();
        const auto started = clock.monotonicNow();
        std::exception_ptr failure;
        try {
            // The storage layout of this moment serves the whole request; one
            // that storage publishes meanwhile serves the next.
            std::shared_ptr<const StorageLayout> layout = m_storage.layout();
            if (route.kind == RouteKind::stream)
                co_await m_streamRoute(std::move(layout), exchange, std::string(route.rest));
            else if (route.kind != RouteKind::sdkAsset ||
                     !answerSdkAssetFromCache(*layout, m_sdkAssetCache, exchange, route.rest))
                co_await serveRouteFile(std::move(layout), exchange, route.kind, route.storageNamespace,
                                        std::string(route.rest), m_sdkAssetCache);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) co_return;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonicNow() - started);
        Logger::error(LogTag::fileServer, "Error handling " + path + " (" + std::to_string(elapsed.count()) + "ms)",
                      describeError(failure));
        if (exchange.answered())
            exchange.abort();
        else
            exchange.sendSimple(SOUP_STATUS_INTERNAL_SERVER_ERROR, "Internal Server Error");
    }

    // The file routes answer only the shell's own pages: a request that shows
    // another origin gets 403, logged once per origin (with the route, never
    // the rest of the path). Every answer of these routes names the origin it
    // is for, never "*", and may not be embedded by other origins.
    bool admitFileRouteRequest(ServerExchange& exchange, std::string_view routePrefix) {
        const FileRouteVerdict verdict = judgeFileRouteRequest(exchange.request(), *m_pageOrigins.get());
        exchange.setHeader("access-control-allow-origin", verdict.allowOrigin);
        exchange.setHeader("vary", "Origin");
        exchange.setHeader("cross-origin-resource-policy", std::string(verdict.resourcePolicy));
        if (verdict.allowed) return true;
        if (m_refusalsLogged.size() < maxRefusalsLogged && m_refusalsLogged.insert(verdict.requester).second)
            Logger::warn(LogTag::fileServer, "Refused a request for " + std::string(routePrefix) + " from " +
                                                 verdict.requester + ": the file routes answer only the shell's pages");
        exchange.sendSimple(SOUP_STATUS_FORBIDDEN, "Forbidden");
        return false;
    }

    // Enough for every origin a session meets; a flood of made-up ones is
    // not logged beyond it.
    static constexpr std::size_t maxRefusalsLogged = 64;

    LocalStorageService& m_storage;
    const StreamRoute& m_streamRoute;
    const SharedPageOrigins& m_pageOrigins;
    std::set<std::string> m_refusalsLogged;  // the server's thread
    ServerIdentity m_identity;
    GObjectPtr<GTlsCertificate> m_certificate;  // the web view's to compare with what it is shown
    std::shared_ptr<const TlsServerContext> m_tls;
    SmallFileCache m_sdkAssetCache;
    PeerCheck m_peerCheck;
    // Declared last: destroyed first, so no request outlives what it uses.
    HttpServer m_http;
};

FileServer& FileServer::instance() {
    static auto* server = new FileServer();  // lives for the whole process
    return *server;
}

FileServer::FileServer(LocalStorageService& storage) : m_storage(storage) {}

FileServer::~FileServer() {
    m_thread.stop([this] { m_running.reset(); });
}

Task<int> FileServer::start() {
    // A second call while a start is under way waits for it (its thread can
    // start only once), then answers as a call after it would.
    while (m_starting.get())
        co_await ObservableWait<bool>(m_starting, [](bool starting) { return !starting; }, std::chrono::hours(24));
    if (m_running) {
        Logger::info(LogTag::fileServer, "Already running on port " + std::to_string(*m_port));
        co_return *m_port;
    }
    m_starting.set(true);
    // Cleared however the start ends, so that nothing waits on a failed start.
    struct StartEnds {
        Observable<bool>& starting;
        ~StartEnds() { starting.set(false); }
    } startEnds{m_starting};
    try {
        LoadedServerIdentity loaded = co_await loadOrCreateServerIdentity(m_storage.rootPath());
        if (loaded.generated) Logger::info(LogTag::fileServer, "Created a new TLS identity");
        // Room for the connections and the web view's own (see open_file_limit.h).
        ConnectionLimits limits;
        limits.cap = connectionCapUnder(raiseOpenFileLimit());
        // The port of the last start keeps the pages' origin, and with it
        // their stored data; the system picks one only when it is taken.
        const std::optional<int> lastPort = co_await readRecordedPort(m_storage.rootPath());
        // Why the last start's port could not be had, when it could not.
        std::optional<std::string> lastPortRefused;
        // The server listens from its own thread, whose loop then serves it;
        // this waits only for the listening socket (a millisecond or so).
        m_thread.start([this, limits, identity = std::move(loaded.identity), lastPort, &lastPortRefused]() mutable {
            // When the cores are all busy, the window and the bridge go first:
            // a page's calls wait less on a burst of file requests, and the
            // files still get every cycle that the window does not use.
            const auto thread = static_cast<id_t>(::gettid());
            ::setpriority(PRIO_PROCESS, thread, ::getpriority(PRIO_PROCESS, thread) + serverThreadNiceness);
            if (lastPort) {
                try {
                    m_running = std::make_unique<Running>(m_storage, m_streamRoute, m_pageOrigins, m_bundleSwaps, identity,
                                                          limits, *lastPort);
                    return;
                } catch (const GioError& error) {
                    // Whatever keeps that port, the start goes on without it.
                    lastPortRefused = error.matches(G_IO_ERROR, G_IO_ERROR_ADDRESS_IN_USE)
                                          ? "is taken"
                                          : "failed: " + std::string(error.what());
                }
            }
            m_running = std::make_unique<Running>(m_storage, m_streamRoute, m_pageOrigins, m_bundleSwaps,
                                                  std::move(identity), limits, 0);
        });
        m_port = m_running->port();
        m_pageOrigins.set({localBaseUrl(*m_port), m_developmentOrigins});
        if (lastPortRefused)
            Logger::warn(LogTag::fileServer, "Port " + std::to_string(*lastPort) + " of the last start " +
                                                 *lastPortRefused + "; listening on port " + std::to_string(*m_port) +
                                                 ", a new origin for the pages");
        Logger::success(LogTag::fileServer, "Started on https://localhost:" + std::to_string(*m_port));
        if (m_port != lastPort) {
            try {
                co_await recordPort(m_storage.rootPath(), *m_port);
            } catch (const std::exception& error) {
                Logger::warn(LogTag::fileServer, std::string("Port not recorded: ") + error.what());
            }
        }
    } catch (const std::exception& error) {
        Logger::error(LogTag::fileServer, "Failed to start", error);
        throw;
    }
    co_return *m_port;
}

void FileServer::setDevelopmentOrigins(std::vector<std::string> origins) {
    m_developmentOrigins = std::move(origins);
    m_pageOrigins.set({m_port ? localBaseUrl(*m_port) : std::string(), m_developmentOrigins});
}

std::optional<std::string> FileServer::baseUrl() const {
    if (!m_port) return std::nullopt;
    return localBaseUrl(*m_port);
}

std::optional<std::string> FileServer::sdkFileUrl(std::string_view sdkId, std::string_view file) const {
    if (!m_port) return std::nullopt;
    return localSdkFileUrl(*m_port, sdkId, file);
}

std::optional<std::string> FileServer::downloadedFileUrl(std::string_view relPath) const {
    if (!m_port) return std::nullopt;
    return localDownloadedFileUrl(*m_port, relPath);
}

std::optional<std::string> FileServer::certificatePem() const {
    if (!m_running) return std::nullopt;
    return m_running->identity().certificatePem;
}

GTlsCertificate* FileServer::tlsCertificate() const { return m_running ? m_running->certificate() : nullptr; }

}  // namespace brevina
