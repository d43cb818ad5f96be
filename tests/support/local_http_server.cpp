/*
 * Runs an HTTP or HTTPS server on a free loopback port and hands its requests to handlers chosen
 * by path prefix. The constructor loads the certificate if there is one, installs a single libsoup
 * callback, then listens and reads back the port that url() needs. Requests are served while the
 * main loop runs, so a test registers its handlers with on() before the matching requests arrive.
 * A handler answers through reply(), which is also used for the 404 when no prefix matches.
 */
#include "tests/support/local_http_server.h"

#include <gio/gio.h>

#include <stdexcept>
#include <string>

namespace brevina::test {

SelfSignedIdentity makeSelfSignedIdentity(const std::filesystem::path& directory) {
    SelfSignedIdentity identity{directory / "cert.pem", directory / "key.pem"};
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost"
                                " -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout '" +
                                identity.privateKey.string() + "' -out '" + identity.certificate.string() +
                                "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a test certificate");
    return identity;
}

LocalHttpServer::LocalHttpServer(const SelfSignedIdentity* identity) {
    GTlsCertificate* certificate = nullptr;
    if (identity) {
        GError* error = nullptr;
        certificate = g_tls_certificate_new_from_files(identity->certificate.c_str(), identity->privateKey.c_str(), &error);
        if (!certificate) {
            std::string text = error->message;
            g_error_free(error);
            throw std::runtime_error("test certificate: " + text);
        }
        m_tls = true;
    }
    m_server = adoptGObject(certificate ? soup_server_new("tls-certificate", certificate, nullptr) : soup_server_new(nullptr, nullptr));
    // The server holds its own reference through the property, so the local one is given up.
    if (certificate) g_object_unref(certificate);

    // The null path makes this the handler for all paths, which leaves the prefix choice to the
    // loop below. The callback keeps a raw pointer to this object.
    soup_server_add_handler(
        m_server.get(), nullptr,
        [](SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data) {
            auto* self = static_cast<LocalHttpServer*>(data);
            ++self->m_requests;
            const std::string p = path ? path : "/";
            const Handler* best = nullptr;
            std::size_t bestLength = 0;
            // With "/" and "/files" registered, "/files/a" matches both, at lengths 1 and 6, and
            // the longer one is kept. The search at position 0 accepts a match at the start of the
            // path only.
            for (auto& [prefix, handler] : self->m_handlers)
                if (p.rfind(prefix, 0) == 0 && prefix.size() >= bestLength) {
                    best = &handler;
                    bestLength = prefix.size();
                }
            if (best)
                (*best)(message, p);
            else
                reply(message, 404, "not found");
        },
        this, nullptr);

    GError* error = nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    // Port 0 lets the system pick a free port, so servers running side by side do not collide.
    GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
    g_object_unref(loopback);
    gboolean ok = soup_server_listen(m_server.get(), address, m_tls ? SOUP_SERVER_LISTEN_HTTPS : SoupServerListenOptions(0), &error);
    g_object_unref(address);
    if (!ok) {
        std::string text = error->message;
        g_error_free(error);
        throw std::runtime_error("test server: " + text);
    }
    // The real port is known only after listening; one address was bound, so the first entry has
    // it.
    GSList* uris = soup_server_get_uris(m_server.get());
    m_port = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

// Listening stops before the handlers are destroyed, as the callback reaches them through this
// object.
LocalHttpServer::~LocalHttpServer() { soup_server_disconnect(m_server.get()); }

// A second handler for the same prefix replaces the first.
void LocalHttpServer::on(const std::string& prefix, Handler handler) { m_handlers[prefix] = std::move(handler); }

std::string LocalHttpServer::url(const std::string& path) const {
    return std::string(m_tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port) + path;
}

void LocalHttpServer::reply(SoupServerMessage* message, int status, const std::string& body,
                            const std::string& contentType, const std::vector<std::pair<std::string, std::string>>& headers) {
    soup_server_message_set_status(message, status, nullptr);
    SoupMessageHeaders* responseHeaders = soup_server_message_get_response_headers(message);
    for (const auto& [name, value] : headers) soup_message_headers_append(responseHeaders, name.c_str(), value.c_str());
    // The body is copied because libsoup sends it after this call has returned, when the caller's
    // string may be gone.
    soup_server_message_set_response(message, contentType.c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
}

}  // namespace brevina::test
