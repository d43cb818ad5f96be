// TlsServerContext: the server side of TLS for the HTTP server, an OpenSSL
// context made once from a PEM certificate chain and a PEM private key.
//
// The key is parsed once here, not per connection, and the context keeps the
// keys of its session tickets, so a client that comes back resumes its
// session without a new signature. Immutable once made: connections on any
// thread may share it.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string_view>

#include "app/runtime/openssl_ptr.h"

namespace brevina {

class TlsServerContext {
public:
    // The chain: the server's certificate first, then any intermediates.
    // Throws std::runtime_error naming what could not be loaded (a chain
    // without a certificate, a key that does not parse or does not match).
    static std::shared_ptr<const TlsServerContext> fromPem(std::string_view chainPem, std::string_view keyPem);

    SSL_CTX* get() const { return m_context.get(); }

private:
    explicit TlsServerContext(OpenSslPtr<SSL_CTX, SSL_CTX_free> context) : m_context(std::move(context)) {}

    OpenSslPtr<SSL_CTX, SSL_CTX_free> m_context;
};

}  // namespace brevina
