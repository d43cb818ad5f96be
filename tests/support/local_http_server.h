// A real libsoup server on 127.0.0.1 for tests, on the test's own loop.
#pragma once

#include <libsoup/soup.h>

#include <filesystem>
#include <functional>
#include <map>
#include <utility>
#include <vector>
#include <string>

#include "app/runtime/gobject_ptr.h"

namespace brevina::test {

// A self-signed certificate for "localhost" and its key, made with the openssl command.
struct SelfSignedIdentity {
    std::filesystem::path certificate;
    std::filesystem::path privateKey;
};
SelfSignedIdentity makeSelfSignedIdentity(const std::filesystem::path& directory);

class LocalHttpServer {
public:
    using Handler = std::function<void(SoupServerMessage* message, const std::string& path)>;

    // Plain HTTP, or HTTPS when an identity is given.
    explicit LocalHttpServer(const SelfSignedIdentity* identity = nullptr);
    ~LocalHttpServer();
    LocalHttpServer(const LocalHttpServer&) = delete;
    LocalHttpServer& operator=(const LocalHttpServer&) = delete;

    // Handles every request whose path starts with `prefix` (longest prefix wins).
    void on(const std::string& prefix, Handler handler);

    int port() const { return m_port; }
    std::string url(const std::string& path = "/") const;
    int requestCount() const { return m_requests; }

    // Replies with a status, body and optional headers.
    static void reply(SoupServerMessage* message, int status, const std::string& body,
                      const std::string& contentType = "text/plain",
                      const std::vector<std::pair<std::string, std::string>>& headers = {});

private:
    GObjectPtr<SoupServer> m_server;
    std::map<std::string, Handler> m_handlers;
    int m_port = 0;
    bool m_tls = false;
    int m_requests = 0;
};

}  // namespace brevina::test
