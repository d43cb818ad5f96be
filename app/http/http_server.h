// HttpServer: an HTTPS server speaking HTTP/1.1 (and 1.0) on 127.0.0.1, on a
// port given by the caller or picked by the system, over TLS (OpenSSL).
// Sockets are GIO's; the TLS layer is OpenSSL's, on the loop's thread
// (tls_server_stream.h).
//
// It listens, accepts, reads and writes on the loop of the thread that makes
// it (that thread's default context). Each accepted connection is first shown
// to a filter, which may close it before anything is read; the others get
// the TLS handshake and then their requests, each handed to the handler.
// Clients are held to the deadlines and the connection cap of
// connection_limits.h.
// Destroying the server closes the listening socket and every connection.
#pragma once

#include <gio/gio.h>

#include <functional>

#include "app/http/connection_table.h"
#include "app/http/http_connection.h"
#include "app/http/tls_server_context.h"
#include "app/runtime/async_scope.h"
#include "app/runtime/gobject_ptr.h"

namespace brevina {

// Decides on a new connection before anything is read: false closes it
// without an answer.
using ConnectionFilter = std::function<bool(GSocket* socket)>;

class HttpServer {
public:
    // Listens at once, on `port` or, when it is 0, on one the system picks;
    // throws GioError when the port cannot be had (G_IO_ERROR_ADDRESS_IN_USE
    // when another socket holds it).
    HttpServer(std::shared_ptr<const TlsServerContext> tls, ConnectionFilter filter, RequestHandler handler,
               const ConnectionLimits& limits = {}, int port = 0);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return m_port; }

private:
    static gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self);

    std::shared_ptr<const TlsServerContext> m_tls;
    ConnectionFilter m_filter;
    RequestHandler m_handler;
    GObjectPtr<GSocketService> m_service;
    int m_port = 0;
    ConnectionTable m_table;
    // Declared last: destroyed first, so no connection outlives the server.
    AsyncScope m_connections;
};

}  // namespace brevina
