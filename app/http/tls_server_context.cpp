#include "app/http/tls_server_context.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <stdexcept>
#include <string>

namespace brevina {

namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("TLS server context: " + what + " (" + takeOpenSslError() + ")");
}

}  // namespace

std::shared_ptr<const TlsServerContext> TlsServerContext::fromPem(std::string_view chainPem, std::string_view keyPem) {
    ERR_clear_error();
    OpenSslPtr<SSL_CTX, SSL_CTX_free> context(SSL_CTX_new(TLS_server_method()));
    if (!context) fail("cannot make a context");
    SSL_CTX* ctx = context.get();
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // No renegotiation (a client could make the server sign again and again);
    // the server's preference among the ciphers both sides have.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE);
    // Writes may end after a part (the writer goes on from there, perhaps
    // from a buffer that has moved); idle connections give their buffers back.
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                              SSL_MODE_RELEASE_BUFFERS);
    // Read as much as has arrived with each system call, not a record at a
    // time: a client sending tiny records costs a call per buffer, not per record.
    SSL_CTX_set_read_ahead(ctx, 1);
    static const unsigned char sessionContext[] = "brevina-local-server";
    SSL_CTX_set_session_id_context(ctx, sessionContext, sizeof sessionContext - 1);

    BioPtr chain = readOnlyBio(chainPem);
    CertificatePtr leaf(PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr));
    if (!leaf) fail("the certificate chain holds no certificate");
    if (SSL_CTX_use_certificate(ctx, leaf.get()) != 1) fail("the certificate is not usable");
    while (CertificatePtr next{PEM_read_bio_X509(chain.get(), nullptr, nullptr, nullptr)}) {
        if (SSL_CTX_add1_chain_cert(ctx, next.get()) != 1) fail("an intermediate certificate is not usable");
    }
    ERR_clear_error();  // the end of the chain reads as an error
    BioPtr keyBio = readOnlyBio(keyPem);
    KeyPtr key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    if (!key) fail("the private key does not parse");
    if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1)
        fail("the private key is not the certificate's");
    return std::shared_ptr<const TlsServerContext>(new TlsServerContext(std::move(context)));
}

}  // namespace brevina
