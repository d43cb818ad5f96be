#include "app/http/tls_server_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace brevina {

namespace {

// A socket BIO of our own: OpenSSL's writes with write(2), which raises
// SIGPIPE when the client has gone; this one sends with MSG_NOSIGNAL.
// The BIO's data is the file descriptor.
int socketOf(BIO* bio) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio))); }

bool wouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR; }

int bioWrite(BIO* bio, const char* data, int size) {
    BIO_clear_retry_flags(bio);
    const ssize_t sent = ::send(socketOf(bio), data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<int>(sent);
    if (wouldBlock()) BIO_set_retry_write(bio);
    return -1;
}

int bioRead(BIO* bio, char* data, int size) {
    BIO_clear_retry_flags(bio);
    const ssize_t received = ::recv(socketOf(bio), data, static_cast<std::size_t>(size), 0);
    if (received == 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
    if (received >= 0) return static_cast<int>(received);
    if (wouldBlock()) BIO_set_retry_read(bio);
    return -1;
}

long bioControl(BIO* bio, int command, long, void*) {
    switch (command) {
    case BIO_CTRL_FLUSH: return 1;  // nothing is buffered here
    case BIO_CTRL_EOF: return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0;
    default: return 0;
    }
}

int bioCreate(BIO* bio) {
    BIO_set_init(bio, 1);
    return 1;
}

const BIO_METHOD* socketMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                        "brevina socket");
        if (!made || BIO_meth_set_write(made, bioWrite) != 1 || BIO_meth_set_read(made, bioRead) != 1 ||
            BIO_meth_set_ctrl(made, bioControl) != 1 || BIO_meth_set_create(made, bioCreate) != 1)
            throw std::runtime_error("TLS: cannot make the socket BIO");
        return made;
    }();
    return method;
}

// What the TLS layer waits for after a call failed with `error`; absent when
// the failure is final.
std::optional<GIOCondition> waitAfter(int error) {
    if (error == SSL_ERROR_WANT_READ) return G_IO_IN;
    if (error == SSL_ERROR_WANT_WRITE) return G_IO_OUT;
    return std::nullopt;
}

}  // namespace

TlsServerStream::TlsServerStream(const TlsServerContext& context, int fd) : m_fd(fd) {
    m_ssl = SSL_new(context.get());
    BIO* bio = m_ssl ? BIO_new(socketMethod()) : nullptr;
    if (!bio) {
        SSL_free(m_ssl);
        ERR_clear_error();
        throw std::runtime_error("TLS: cannot make a connection");
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
    SSL_set_bio(m_ssl, bio, bio);  // the connection owns the BIO now
    SSL_set_accept_state(m_ssl);
}

TlsServerStream::~TlsServerStream() { SSL_free(m_ssl); }

Task<bool> TlsServerStream::handshake() {
    for (;;) {
        ERR_clear_error();
        const int result = SSL_do_handshake(m_ssl);
        if (result == 1) co_return true;
        const std::optional<GIOCondition> wait = waitAfter(SSL_get_error(m_ssl, result));
        if (!wait) {
            failed();
            co_return false;  // a client that does not trust the certificate, or not TLS at all
        }
        if (*wait == G_IO_IN)
            co_await m_readable.readable();  // the usual wait: the watch that stays
        else
            co_await SocketReady{m_fd, *wait};
    }
}

Task<std::size_t> TlsServerStream::readSome(char* buffer, std::size_t size) {
    for (;;) {
        std::size_t total = 0;
        int error = SSL_ERROR_NONE;
        // Records already read from the socket are taken now, without a loop
        // turn each. A read that succeeds leaves the error queue empty.
        ERR_clear_error();
        while (total < size) {
            std::size_t read = 0;
            if (SSL_read_ex(m_ssl, buffer + total, size - total, &read) != 1) {
                error = SSL_get_error(m_ssl, 0);
                break;
            }
            total += read;
            if (!SSL_has_pending(m_ssl)) break;
        }
        if (total > 0) co_return total;
        const std::optional<GIOCondition> wait = waitAfter(error);
        if (!wait) {
            failed();
            co_return 0;
        }
        if (*wait == G_IO_IN)
            co_await m_readable.readable();  // the usual wait: the watch that stays
        else
            co_await SocketReady{m_fd, *wait};
    }
}

TlsServerStream::Write TlsServerStream::writeSome(const void* data, std::size_t size, std::size_t& written) {
    ERR_clear_error();
    written = 0;
    if (SSL_write_ex(m_ssl, data, size, &written) == 1) return Write::wrote;
    const std::optional<GIOCondition> wait = waitAfter(SSL_get_error(m_ssl, 0));
    if (!wait) {
        failed();
        return Write::failed;
    }
    m_writeWaitsFor = *wait;
    return Write::wait;
}

void TlsServerStream::failed() {
    ERR_clear_error();
    m_failed = true;
}

void TlsServerStream::sayGoodbye() {
    // Nothing may be sent on a connection that has failed, nor before the handshake is done.
    if (m_failed || !SSL_is_init_finished(m_ssl)) return;
    ERR_clear_error();
    SSL_shutdown(m_ssl);
    ERR_clear_error();
}

}  // namespace brevina
