// Loopback hosts never go through a proxy; everything else keeps the system's
// proxy settings. Against a real proxy (tinyproxy) that refuses the loopback
// hosts and hands ".brevina.test" hosts on to a local server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/net/http_client.h"
#include "app/net/local_proxy_bypass.h"
#include "tests/support/local_http_server.h"
#include "tests/support/refusing_proxy.h"
#include "tests/support/run_loop.h"
#include "tests/support/temp_dir.h"

using namespace brevina;
using namespace std::chrono_literals;

TEST(LocalProxyBypassTest, KnowsTheLoopbackHosts) {
    struct Case {
        const char* host;
        bool loopback;
    };
    const Case cases[] = {
        {"localhost", true},     {"LocalHost", true},      {"localhost.", true},   {"app.localhost", true},
        {"127.0.0.1", true},     {"127.1.2.3", true},      {"::1", true},          {"[::1]", true},
        {"::ffff:127.0.0.1", true},
        {"", false},             {"localhost.example", false}, {"notlocalhost", false}, {"128.0.0.1", false},
        {"10.0.0.1", false},     {"::2", false},           {"example.org", false}, {"[::ffff:10.0.0.1]", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(isLoopbackHost(c.host), c.loopback);
    }
    EXPECT_EQ(hostOfUrl("https://LOCALHOST:8443/sdk/x"), "LOCALHOST");
    EXPECT_EQ(hostOfUrl("http://[::1]:80/"), "::1");
    EXPECT_EQ(hostOfUrl("not a url"), "");
}

// The environment that later processes (WebKit's network process) inherit.
TEST(LocalProxyBypassTest, AddsTheLoopbackHostsToNoProxyOnlyWhenAProxyIsSet) {
    struct Case {
        const char* httpsProxy;
        const char* noProxy;
        const char* expected;  // nullptr: left unset
    };
    const std::string entries(loopbackNoProxyEntries);
    const Case cases[] = {
        {nullptr, nullptr, nullptr},
        {"http://proxy:3128", nullptr, "localhost,.localhost,127.0.0.1,127.0.0.0/8,::1"},
        {"http://proxy:3128", "intranet.example", "intranet.example,localhost,.localhost,127.0.0.1,127.0.0.0/8,::1"},
        {"http://proxy:3128", "a.example,", "a.example,localhost,.localhost,127.0.0.1,127.0.0.0/8,::1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.httpsProxy ? c.httpsProxy : "-") + " " + (c.noProxy ? c.noProxy : "-"));
        for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"})
            unsetenv(name);
        if (c.httpsProxy) setenv("https_proxy", c.httpsProxy, 1);
        if (c.noProxy) setenv("no_proxy", c.noProxy, 1);
        keepLoopbackOffEnvironmentProxies();
        const char* noProxy = std::getenv("no_proxy");
        const char* upper = std::getenv("NO_PROXY");
        if (!c.expected) {
            EXPECT_EQ(noProxy, nullptr);
            EXPECT_EQ(upper, nullptr);
            continue;
        }
        ASSERT_NE(noProxy, nullptr);
        EXPECT_STREQ(noProxy, c.expected);
        ASSERT_NE(upper, nullptr);
        EXPECT_STREQ(upper, entries.c_str()) << "NO_PROXY was unset before";
    }
    for (const char* name : {"https_proxy", "no_proxy", "NO_PROXY"}) unsetenv(name);
}

// With http_proxy naming a proxy that cannot reach this machine and no
// no_proxy at all, the program's own client still reaches the loopback server
// directly, while a remote host goes through the proxy.
TEST(LocalProxyBypassTest, TheClientReachesLoopbackDirectlyAndTheRestThroughTheSystemProxy) {
    if (!test::RefusingProxy::available()) GTEST_SKIP() << "tinyproxy is not installed";
    test::TempDir scratch;
    test::LocalHttpServer server;
    server.on("/", [](SoupServerMessage* m, const std::string& path) { test::LocalHttpServer::reply(m, 200, path); });
    test::RefusingProxy proxy(scratch.path() / "proxy", server.port());
    setenv("http_proxy", proxy.url().c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");

    // The fault this guards against: a session with the system's resolver
    // alone sends the loopback request to the proxy, which refuses it.
    {
        GObjectPtr<SoupSession> plain = adoptGObject(soup_session_new());
        GObjectPtr<SoupMessage> message =
            adoptGObject(soup_message_new("GET", ("http://localhost:" + std::to_string(server.port()) + "/plain").c_str()));
        GBytes* body = soup_session_send_and_read(plain.get(), message.get(), nullptr, nullptr);
        if (body) g_bytes_unref(body);
        EXPECT_EQ(soup_message_get_status(message.get()), 403) << "the proxy is in effect and refuses localhost";
    }

    auto client = createHttpClient(5s, 5s);
    const std::string port = std::to_string(server.port());
    for (const std::string url : {"http://localhost:" + port + "/one", "http://127.0.0.1:" + port + "/two"}) {
        SCOPED_TRACE(url);
        HttpResponse response = test::runTask(client->send({.url = url, .responseType = ResponseType::text}));
        EXPECT_EQ(response.status, 200);
    }
    HttpResponse remote = test::runTask(
        client->send({.url = "http://cdn.brevina.test/three", .responseType = ResponseType::text}));
    EXPECT_EQ(remote.status, 200);
    EXPECT_EQ(remote.body, "/three");

    const std::string log = proxy.log();
    EXPECT_NE(log.find("GET http://cdn.brevina.test/three"), std::string::npos) << log;
    EXPECT_EQ(log.find("/one"), std::string::npos) << log;
    EXPECT_EQ(log.find("/two"), std::string::npos) << log;
    unsetenv("http_proxy");
}
