// One client connection of the HTTP server: requests are read one after the
// other and each is answered before the next is read.
#pragma once

#include <gio/gio.h>

#include <functional>

#include "app/http/connection_table.h"
#include "app/http/server_exchange.h"
#include "app/http/tls_server_context.h"
#include "app/runtime/gobject_ptr.h"
#include "app/runtime/task.h"

namespace brevina {

// Answers one request; it may take as many loop turns as it needs. An
// exchange it leaves unanswered is answered 500.
using RequestHandler = std::function<Task<void>(ServerExchange& exchange)>;

// Serves `socket` over TLS with `tls` until the client closes it,
// asks to close it, sends a malformed head (answered 400, 431 or 505, then
// closed), an answer is cut short, or the client misses a deadline of
// connection_limits.h. Ends when the connection has closed. The connection
// has its slot in `table` while it lives.
[[nodiscard]] Task<void> serveConnection(GObjectPtr<GSocketConnection> socket, const TlsServerContext& tls,
                                         const RequestHandler& handler, ConnectionTable& table);

}  // namespace brevina
