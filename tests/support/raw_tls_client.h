// A lean TLS client on OpenSSL and a blocking socket, for tests of the local
// server's TLS layer: its handshake costs a fraction of GLib's client's, so
// the time goes to the server under test, and it can resume sessions and
// reset its connection at any point.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace brevina::test {

// A client context that accepts any certificate (the server's is self-signed).
struct RawTlsContext {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    RawTlsContext() { SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr); }
    ~RawTlsContext() { SSL_CTX_free(context); }
    RawTlsContext(const RawTlsContext&) = delete;
    RawTlsContext& operator=(const RawTlsContext&) = delete;
};

class RawTlsClient {
public:
    RawTlsClient(SSL_CTX* context, int port) {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval timeout{20, 0};  // a safety net: the server's deadlines are far shorter
        ::setsockopt(m_socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        const int noDelay = 1;  // the handshake's records go out at once, not behind an acknowledgement
        ::setsockopt(m_socket, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect failed");
        m_ssl = SSL_new(context);
        SSL_set_fd(m_ssl, m_socket);
    }
    ~RawTlsClient() {
        SSL_free(m_ssl);
        if (m_socket >= 0) ::close(m_socket);
    }
    RawTlsClient(const RawTlsClient&) = delete;
    RawTlsClient& operator=(const RawTlsClient&) = delete;

    // Offers `session` (from an earlier connection's `session()`) for resumption.
    void offer(SSL_SESSION* session) { SSL_set_session(m_ssl, session); }
    bool handshake() { return SSL_connect(m_ssl) == 1; }
    bool resumed() const { return SSL_session_reused(m_ssl) == 1; }
    // The session to resume later, once the server's tickets have been read
    // (after an answer); the caller frees it.
    SSL_SESSION* session() const { return SSL_get1_session(m_ssl); }

    // Ends the connection properly (close_notify): only then may its
    // session be resumed later.
    void sayGoodbye() { SSL_shutdown(m_ssl); }

    bool send(const std::string& bytes) {
        return SSL_write(m_ssl, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
    }
    // Reads until `stop(received)` holds or the connection ends.
    template <typename Stop>
    std::string readUntil(Stop stop) {
        std::string received;
        char buffer[16384];
        int read;
        while (!stop(received) && (read = SSL_read(m_ssl, buffer, sizeof buffer)) > 0)
            received.append(buffer, static_cast<std::size_t>(read));
        return received;
    }
    // Waits for the server to close the connection: true at its end of
    // stream, false when the client's time-out came first or bytes arrived.
    bool waitForClose() {
        char byte;
        if (SSL_read(m_ssl, &byte, 1) > 0) return false;
        return errno != EAGAIN && errno != EWOULDBLOCK;
    }
    // Drops the connection with a reset, as a killed client's would end.
    void reset() {
        const linger abort{1, 0};
        ::setsockopt(m_socket, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(m_socket);
        m_socket = -1;
    }
    int socket() const { return m_socket; }

private:
    int m_socket = -1;
    SSL* m_ssl = nullptr;
};

}  // namespace brevina::test
