// MirrorProcess: the real brevina-mirror tool, started as a child process on
// a directory, for integration tests. Its port is read from the first line of
// its standard output; its fault mode is switched through its control endpoint.
#pragma once

#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/net/http_client.h"
#include "app/runtime/gobject_ptr.h"
#include "app/runtime/json.h"
#include "tests/support/run_loop.h"

namespace brevina::test {

inline std::filesystem::path mirrorToolPath() { return std::filesystem::path(BREVINA_BINARY_DIR) / "tools/mirror/brevina-mirror"; }

// A loopback port on which nothing listens: a mirror that refuses connections.
inline int closedLoopbackPort() {
    GObjectPtr<GSocket> socket = adoptGObject(
        g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr));
    GObjectPtr<GInetAddress> loopback = adoptGObject(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
    GObjectPtr<GSocketAddress> any = adoptGObject(g_inet_socket_address_new(loopback.get(), 0));
    if (!g_socket_bind(socket.get(), any.get(), FALSE, nullptr)) throw std::runtime_error("bind failed");
    GObjectPtr<GSocketAddress> bound = adoptGObject(g_socket_get_local_address(socket.get(), nullptr));
    const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
    g_socket_close(socket.get(), nullptr);
    return port;
}

class MirrorProcess {
public:
    explicit MirrorProcess(const std::filesystem::path& root, std::vector<std::string> options = {}) {
        const std::string tool = mirrorToolPath().string();
        std::vector<const char*> argv{tool.c_str()};
        for (const auto& option : options) argv.push_back(option.c_str());
        const std::string rootText = root.string();
        argv.push_back(rootText.c_str());
        argv.push_back(nullptr);

        GError* error = nullptr;
        GObjectPtr<GSubprocessLauncher> launcher = adoptGObject(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE));
        // The mirror goes when the test program goes, even when it crashes.
        g_subprocess_launcher_set_child_setup(
            launcher.get(), [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGKILL); }, nullptr, nullptr);
        m_process = adoptGObject(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &error));
        if (!m_process) throw std::runtime_error(std::string("Cannot start the mirror tool: ") + error->message);

        GObjectPtr<GDataInputStream> out =
            adoptGObject(g_data_input_stream_new(g_subprocess_get_stdout_pipe(m_process.get())));
        char* line = g_data_input_stream_read_line(out.get(), nullptr, nullptr, nullptr);
        const std::string first = line ? line : "";
        g_free(line);
        const std::string prefix = "listening on http://127.0.0.1:";
        if (first.rfind(prefix, 0) != 0) throw std::runtime_error("The mirror tool said: \"" + first + "\"");
        m_port = std::stoi(first.substr(prefix.size()));
    }
    ~MirrorProcess() {
        g_subprocess_send_signal(m_process.get(), SIGTERM);
        g_subprocess_wait(m_process.get(), nullptr, nullptr);
    }
    MirrorProcess(const MirrorProcess&) = delete;
    MirrorProcess& operator=(const MirrorProcess&) = delete;

    int port() const { return m_port; }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    // mode: normal, 500, html, slow, truncate, 204, down, stall, redirect-loop or huge.
    void setMode(const std::string& mode) { control("mode=" + mode); }
    void setEtags(bool on) { setEtagMode(on ? "on" : "off"); }
    // on, off or several (two different tags on every tagged answer).
    void setEtagMode(const std::string& mode) { control("etag=" + mode); }
    void clearRequests() { control("clear=1"); }
    // Any control query, e.g. "mode=cut&cut=1000&then=down", "ranges=off", "rate=10mbit".
    void configure(const std::string& query) { control(query); }
    // The body bytes the mirror sent for GET requests since the last clear.
    std::int64_t bytesSent() const {
        std::int64_t sum = 0;
        for (const auto& request : requests())
            if (request["method"] == "GET") sum += request["bytes"].get<std::int64_t>();
        return sum;
    }

    // The requests served so far: {"method", "path", "ifNoneMatch", "range",
    // "ifRange", "status", "bytes"} each.
    Json requests() const {
        auto response = runTask(m_client->send({.url = url("/__control/requests")}));
        return response.json;
    }

private:
    void control(const std::string& query) const {
        runTask(m_client->send({.method = "POST", .url = url("/__control?" + query), .body = std::string(),
                                .responseType = ResponseType::text}));
    }

    GObjectPtr<GSubprocess> m_process;
    int m_port = 0;
    std::unique_ptr<HttpClient> m_client = createHttpClient();
};

}  // namespace brevina::test
