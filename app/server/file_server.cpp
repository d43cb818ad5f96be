#include "app/server/file_server.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <utility>

#include "app/logging/logger.h"
#include "app/runtime/async_scope.h"
#include "app/runtime/clock.h"
#include "app/runtime/gio_error.h"
#include "app/server/file_responder.h"
#include "app/server/local_urls.h"
#include "app/server/peer_credentials.h"
#include "app/server/route_table.h"
#include "app/server/server_exchange.h"
#include "app/server/tls_identity.h"

namespace brevina {

namespace {

enum class PeerVerdict { unknown, sameUser, otherUser };

// How much nicer the server's thread is than the thread that starts it.
constexpr int serverThreadNiceness = 5;

// The verdict on a connection's peer is kept on its socket: a connection asks
// the kernel once, however many requests it carries.
GQuark peerVerdictQuark() {
    static const GQuark quark = g_quark_from_static_string("brevina-file-server-peer-verdict");
    return quark;
}

PeerVerdict storedVerdict(GSocket* socket) {
    return static_cast<PeerVerdict>(GPOINTER_TO_INT(g_object_get_qdata(G_OBJECT(socket), peerVerdictQuark())));
}

bool isMethod(SoupServerMessage* message, const char* method) {
    return std::strcmp(soup_server_message_get_method(message), method) == 0;
}

GObjectPtr<GTlsCertificate> tlsCertificateFrom(const ServerIdentity& identity) {
    const std::string pem = identity.certificatePem + identity.privateKeyPem;
    GError* error = nullptr;
    GTlsCertificate* certificate = g_tls_certificate_new_from_pem(pem.c_str(), static_cast<gssize>(pem.size()), &error);
    if (!certificate) throw GioError::fromGError(error);
    return adoptGObject(certificate);
}

}  // namespace

// The listening server with its identity and the requests in progress.
class FileServer::Running {
public:
    Running(LocalStorageService& storage, const StreamRoute& streamRoute, ServerIdentity identity)
        : m_storage(storage),
          m_streamRoute(streamRoute),
          m_identity(std::move(identity)),
          m_certificate(tlsCertificateFrom(m_identity)) {
        // raw-paths: the router sees the path still percent-encoded and
        // applies its own decoding and ".." rule (libsoup would otherwise
        // decode it and refuse some paths with a bare 400).
        m_server = adoptGObject(soup_server_new("tls-certificate", m_certificate.get(), "raw-paths", TRUE, nullptr));
        g_signal_connect(m_server.get(), "request-started", G_CALLBACK(&Running::onRequestStarted), this);

        GError* error = nullptr;
        auto loopback = adoptGObject(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
        auto address = adoptGObject(g_inet_socket_address_new(loopback.get(), 0));
        if (!soup_server_listen(m_server.get(), address.get(), SOUP_SERVER_LISTEN_HTTPS, &error))
            throw GioError::fromGError(error);
        m_port = listeningPort();
        soup_server_add_handler(m_server.get(), nullptr, &Running::onRequest, this, nullptr);
    }

    ~Running() {
        g_signal_handlers_disconnect_by_data(m_server.get(), this);
        soup_server_disconnect(m_server.get());
    }

    int port() const { return m_port; }
    const ServerIdentity& identity() const { return m_identity; }
    GTlsCertificate* certificate() const { return m_certificate.get(); }

private:
    int listeningPort() const {
        GSList* uris = soup_server_get_uris(m_server.get());
        if (!uris) throw std::runtime_error("The server has no listening address");
        const int port = g_uri_get_port(static_cast<GUri*>(uris->data));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        return port;
    }

    // Every new request: check the connection's peer before anything is read,
    // and put the CORS headers on whatever answer follows (libsoup's own
    // answers to malformed requests included).
    static void onRequestStarted(SoupServer*, SoupServerMessage* message, gpointer) {
        addCorsHeaders(soup_server_message_get_response_headers(message));
        GSocket* socket = soup_server_message_get_socket(message);
        if (!socket) return;
        PeerVerdict verdict = storedVerdict(socket);
        if (verdict == PeerVerdict::unknown) {
            // A netlink query that the kernel answers at once, without I/O.
            const std::optional<uid_t> peer = localPeerUid(g_socket_get_fd(socket));
            verdict = peer && *peer == ::geteuid() ? PeerVerdict::sameUser : PeerVerdict::otherUser;
            g_object_set_qdata(G_OBJECT(socket), peerVerdictQuark(), GINT_TO_POINTER(static_cast<int>(verdict)));
            if (verdict == PeerVerdict::otherUser)
                Logger::warn(LogTag::fileServer, peer ? "Refused a connection from user " + std::to_string(*peer)
                                                      : std::string("Refused a connection whose peer is unknown"));
        }
        // Closed without a response: libsoup's next read sees the end of the
        // stream and drops the connection.
        if (verdict == PeerVerdict::otherUser) g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    }

    static void onRequest(SoupServer*, SoupServerMessage* message, const char*, GHashTable*, gpointer data) {
        GSocket* socket = soup_server_message_get_socket(message);
        if (socket && storedVerdict(socket) == PeerVerdict::otherUser) return;  // already closed
        static_cast<Running*>(data)->handle(message);
    }

    void handle(SoupServerMessage* message) {
        if (isMethod(message, "OPTIONS")) {
            setSimpleResponse(message, SOUP_STATUS_NO_CONTENT, {});
            return;
        }
        if (!isMethod(message, "GET") && !isMethod(message, "HEAD")) {
            setSimpleResponse(message, SOUP_STATUS_METHOD_NOT_ALLOWED, {});
            return;
        }
        std::string path = g_uri_get_path(soup_server_message_get_uri(message));
        const Route route = matchRoute(path);
        switch (route.kind) {
        case RouteKind::health:
            setSimpleResponse(message, SOUP_STATUS_OK, "OK");
            return;
        case RouteKind::notFound:
            setSimpleResponse(message, SOUP_STATUS_NOT_FOUND, "Not Found");
            return;
        case RouteKind::stream:
            if (!m_streamRoute) {
                setSimpleResponse(message, SOUP_STATUS_NOT_FOUND, "Not Found");
                return;
            }
            break;
        default:
            break;
        }
        // The storage layout of this moment serves the whole request; one
        // that storage publishes meanwhile serves the next.
        std::shared_ptr<const StorageLayout> layout;
        try {
            layout = m_storage.layout();
        } catch (const std::exception& error) {
            Logger::error(LogTag::fileServer, "Error handling " + path + " (0ms)", error);
            setSimpleResponse(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, "Internal Server Error");
            return;
        }
        if (route.kind == RouteKind::sdkAsset &&
            answerSdkAssetFromCache(*layout, m_sdkAssetCache, message, route.rest))
            return;
        // A file in the page cache is answered before spawn returns; anything
        // that has to wait holds the message until it is done.
        auto exchange = std::make_shared<ServerExchange>(message);
        m_requests.spawn(serve(std::move(layout), m_sdkAssetCache, m_streamRoute, exchange, route.kind,
                               route.storageNamespace, std::string(route.rest), std::move(path)),
                         "FileServer request");
        exchange->handlerReturning();
    }

    // One request of a file route, from lookup to the last byte; a failure is
    // logged with the time spent and answered with 500 when nothing has gone
    // out yet, else by closing the connection.
    static Task<void> serve(std::shared_ptr<const StorageLayout> layout, SmallFileCache& sdkAssetCache,
                            const StreamRoute& streamRoute, std::shared_ptr<ServerExchange> exchange, RouteKind kind,
                            std::optional<StorageNamespace> ns, std::string rest, std::string path) {
        Clock& clock = Clock::current();
        const auto started = clock.monotonicNow();
        std::exception_ptr failure;
        try {
            if (kind == RouteKind::stream)
                co_await streamRoute(std::move(layout), *exchange, std::move(rest));
            else
                co_await serveRouteFile(std::move(layout), *exchange, kind, ns, std::move(rest), sdkAssetCache);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) co_return;
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.monotonicNow() - started);
        Logger::error(LogTag::fileServer, "Error handling " + path + " (" + std::to_string(elapsed.count()) + "ms)",
                      describeError(failure));
        if (exchange->answered())
            exchange->abort();
        else
            exchange->sendSimple(SOUP_STATUS_INTERNAL_SERVER_ERROR, "Internal Server Error");
    }

    LocalStorageService& m_storage;
    const StreamRoute& m_streamRoute;
    ServerIdentity m_identity;
    GObjectPtr<GTlsCertificate> m_certificate;
    GObjectPtr<SoupServer> m_server;
    int m_port = 0;
    SmallFileCache m_sdkAssetCache;
    // Declared last: destroyed first, so no request outlives the server.
    AsyncScope m_requests;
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
        // The server listens from its own thread, whose loop then serves it;
        // this waits only for the listening socket (a millisecond or so).
        m_thread.start([this, identity = std::move(loaded.identity)]() mutable {
            // When the cores are all busy, the window and the bridge go first:
            // a page's calls wait less on a burst of file requests, and the
            // files still get every cycle that the window does not use.
            const auto thread = static_cast<id_t>(::gettid());
            ::setpriority(PRIO_PROCESS, thread, ::getpriority(PRIO_PROCESS, thread) + serverThreadNiceness);
            m_running = std::make_unique<Running>(m_storage, m_streamRoute, std::move(identity));
        });
        m_port = m_running->port();
        Logger::success(LogTag::fileServer, "Started on https://localhost:" + std::to_string(*m_port));
    } catch (const std::exception& error) {
        Logger::error(LogTag::fileServer, "Failed to start", error);
        throw;
    }
    co_return *m_port;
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
