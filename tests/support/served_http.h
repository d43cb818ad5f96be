// The HTTP layer's server on a loop thread of its own, as the file server
// runs it, with a fresh TLS identity: for tests that drive it over real TLS
// on loopback.
#pragma once

#include <time.h>

#include <chrono>
#include <future>
#include <memory>

#include "app/http/http_server.h"
#include "app/http/tls_server_context.h"
#include "app/runtime/loop_thread.h"
#include "app/server/tls_identity.h"
#include "tests/support/run_loop.h"
#include "tests/support/temp_dir.h"

namespace brevina::test {

struct ServedHttp {
    TempDir support;
    LoopThread thread{"http-test"};
    std::unique_ptr<HttpServer> server;
    int port = 0;

    explicit ServedHttp(RequestHandler handler, const ConnectionLimits& limits = {}) {
        const ServerIdentity identity = runTask(loadOrCreateServerIdentity(support.path())).identity;
        const auto tls = TlsServerContext::fromPem(identity.certificatePem, identity.privateKeyPem);
        thread.start([&] { server = std::make_unique<HttpServer>(tls, nullptr, std::move(handler), limits); });
        port = server->port();
    }
    ~ServedHttp() {
        thread.stop([&] { server.reset(); });
    }
    ServedHttp(const ServedHttp&) = delete;
    ServedHttp& operator=(const ServedHttp&) = delete;

    // CPU time the server's thread has used so far.
    std::chrono::nanoseconds cpuTime() {
        std::promise<std::chrono::nanoseconds> used;
        thread.post([&] {
            timespec now{};
            clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
            used.set_value(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
        });
        return used.get_future().get();
    }
};

}  // namespace brevina::test
