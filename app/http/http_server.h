// HttpServer: an HTTPS server speaking HTTP/1.1 (and 1.0) on 127.0.0.1, on a
// port that the system picks, over GIO's TLS.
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
#include "app/runtime/async_scope.h"
#include "app/runtime/gobject_ptr.h"

namespace brevina {

// Decides on a new connection before anything is read: false closes it
// without an answer.
using ConnectionFilter = std::function<bool(GSocket* socket)>;

class HttpServer {
public:
    // Listens at once; throws GioError when no port can be had.
    HttpServer(GTlsCertificate* certificate, ConnectionFilter filter, RequestHandler handler,
               const ConnectionLimits& limits = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    int port() const { return m_port; }

private:
    static gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self);

    GObjectPtr<GTlsCertificate> m_certificate;
    ConnectionFilter m_filter;
    RequestHandler m_handler;
    GObjectPtr<GSocketService> m_service;
    int m_port = 0;
    ConnectionTable m_table;
    // Declared last: destroyed first, so no connection outlives the server.
    AsyncScope m_connections;
};

}  // namespace brevina
