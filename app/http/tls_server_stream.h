// TlsServerStream: the server's end of one TLS connection, on a non-blocking
// socket, with OpenSSL.
//
// Belongs to the thread whose loop serves the connection: every call and
// every wait is made there (waits run on its thread-default context). The
// socket stays its owner's; the stream only reads and writes it, never
// closes it, and writes without raising SIGPIPE.
#pragma once

#include <glib.h>
#include <openssl/ssl.h>

#include <cstddef>

#include "app/http/socket_wait.h"
#include "app/http/tls_server_context.h"
#include "app/runtime/task.h"

namespace brevina {

class TlsServerStream {
public:
    // Throws std::runtime_error when OpenSSL cannot make the connection (out of memory).
    TlsServerStream(const TlsServerContext& context, int fd);
    ~TlsServerStream();
    TlsServerStream(const TlsServerStream&) = delete;
    TlsServerStream& operator=(const TlsServerStream&) = delete;

    // The handshake, waiting for the client as long as it takes (the caller
    // holds the deadline). False when it fails or the socket is shut down.
    [[nodiscard]] Task<bool> handshake();

    // Reads what has arrived, up to `size` bytes, waiting until something
    // has. Every record already received is taken in the same call. 0 at the
    // end of the stream or on an error (a reset, a bad record, a shutdown).
    [[nodiscard]] Task<std::size_t> readSome(char* buffer, std::size_t size);

    // One write without waiting. After `wait`, the same bytes are written
    // again (from where they now are).
    enum class Write { wrote, wait, failed };
    Write writeSome(const void* data, std::size_t size, std::size_t& written);
    // What the last `Write::wait` waits for: G_IO_OUT, or G_IO_IN while the
    // TLS layer must read first.
    GIOCondition writeWaitsFor() const { return m_writeWaitsFor; }

    // Tells the client that nothing more comes (close_notify), without
    // waiting; a full socket or a failed connection drops it.
    void sayGoodbye();

    int fd() const { return m_fd; }

private:
    // After a final error (the end of the stream included): nothing more is sent.
    void failed();

    SSL* m_ssl = nullptr;
    bool m_failed = false;
    int m_fd;
    ReadableWatch m_readable{m_fd};
    GIOCondition m_writeWaitsFor = G_IO_OUT;
};

}  // namespace brevina
