// One client connection of the HTTP server: requests are read one after the
// other and each is answered before the next is read.
#pragma once

#include <gio/gio.h>

#include <functional>

#include "app/http/server_exchange.h"
#include "app/runtime/gobject_ptr.h"
#include "app/runtime/task.h"

namespace brevina {

// Answers one request; it may take as many loop turns as it needs. An
// exchange it leaves unanswered is answered 500.
using RequestHandler = std::function<Task<void>(ServerExchange& exchange)>;

// Serves `stream` (the TLS layer over `socket`) until the client closes it,
// asks to close it, sends a malformed head (answered 400, 431 or 505, then
// closed), or an answer is cut short. Ends when the connection has closed.
[[nodiscard]] Task<void> serveConnection(GObjectPtr<GSocketConnection> socket, GObjectPtr<GIOStream> stream,
                                         const RequestHandler& handler);

}  // namespace brevina
