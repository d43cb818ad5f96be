/*
 * Accepts connections on the IPv4 loopback address and runs a coroutine for each one let in. The
 * constructor binds the port and starts the service; from then on the "incoming" signal brings
 * each new socket to the filter, then to the connection table, and only then to the scope that
 * owns its coroutine. These coroutines use the server's TLS context, handler and table by
 * reference, so they must end before those members go.
 */
#include "app/http/http_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

#include <utility>

#include "app/runtime/gio_error.h"

namespace brevina {

namespace {
constexpr int listenBacklog = 511;
}  // namespace

HttpServer::HttpServer(std::shared_ptr<const TlsServerContext> tls, ConnectionFilter filter, RequestHandler handler,
                       const ConnectionLimits& limits, int port)
    : m_tls(std::move(tls)),
      m_filter(std::move(filter)),
      m_handler(std::move(handler)),
      m_service(adoptGObject(g_socket_service_new())),
      m_table(limits) {
    // A burst of connections waits in the kernel's queue rather than being
    // refused (GLib's default queue holds 10), as nginx's 511.
    g_socket_listener_set_backlog(G_SOCKET_LISTENER(m_service.get()), listenBacklog);
    auto loopback = adoptGObject(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    auto address = adoptGObject(g_inet_socket_address_new(loopback.get(), static_cast<guint16>(port)));
    GSocketAddress* bound = nullptr;
    GError* error = nullptr;
    if (!g_socket_listener_add_address(G_SOCKET_LISTENER(m_service.get()), address.get(), G_SOCKET_TYPE_STREAM,
                                       G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &error))
        throw GioError::fromGError(error);
    // Read back from the bound address, since a requested port of 0 leaves the choice to the
    // system.
    m_port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_signal_connect(m_service.get(), "incoming", G_CALLBACK(&HttpServer::onIncoming), this);
    g_socket_service_start(m_service.get());
}

HttpServer::~HttpServer() {
    // The signal handler holds a bare pointer to this server, so it is disconnected before
    // anything else is torn down.
    g_signal_handlers_disconnect_by_data(m_service.get(), this);
    g_socket_service_stop(m_service.get());
    g_socket_listener_close(G_SOCKET_LISTENER(m_service.get()));
}

gboolean HttpServer::onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* self = static_cast<HttpServer*>(data);
    GSocket* socket = g_socket_connection_get_socket(connection);
    // The filter runs first: a connection it turns away never makes the table close an idle one to
    // find room.
    if ((self->m_filter && !self->m_filter(socket)) || !self->m_table.admit()) {
        g_socket_close(socket, nullptr);
        return TRUE;
    }
    // Answers are written whole or in large pieces: no reason to hold a
    // small last segment back for an acknowledgement.
    g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
    // The coroutine takes its own reference to the connection, because the signal's argument is
    // only borrowed for the length of this call.
    self->m_connections.spawn(
        serveConnection(retainGObject(connection), *self->m_tls, self->m_handler, self->m_table),
        "HTTP connection");
    return TRUE;
}

}  // namespace brevina
