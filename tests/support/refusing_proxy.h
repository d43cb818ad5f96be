// A real HTTP proxy (tinyproxy, from Debian's tinyproxy-bin) on 127.0.0.1 that
// refuses to reach the loopback hosts, as a school's or company's proxy cannot
// reach the learner's machine. Requests for hosts under ".brevina.test" are
// handed on to a local server, so that "remote" traffic can be followed
// through the proxy to a test server. Its log says what it was asked for.
#pragma once

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/test_files.h"

namespace brevina::test {

class RefusingProxy {
public:
    static bool available() { return std::system("command -v tinyproxy >/dev/null 2>&1") == 0; }

    // `remotePort`: the local port that stands for every host under ".brevina.test".
    RefusingProxy(const std::filesystem::path& directory, int remotePort) : m_directory(directory) {
        std::filesystem::create_directories(directory);
        m_port = freePort();
        std::ofstream(directory / "filter") << "^localhost\\.?$\n^.*\\.localhost$\n^127\\.\n^\\[?::1\\]?$\n";
        std::ofstream(directory / "tinyproxy.conf")
            << "Port " << m_port << "\nListen 127.0.0.1\nTimeout 30\nMaxClients 50\nAllow 127.0.0.1\n"
            << "LogFile \"" << (directory / "proxy.log").string() << "\"\nLogLevel Info\n"
            << "Filter \"" << (directory / "filter").string() << "\"\nFilterURLs Off\nFilterType ere\n"
            << "FilterDefaultDeny No\nConnectPort 443\n"
            << "Upstream http 127.0.0.1:" << remotePort << " \".brevina.test\"\n";
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execlp("tinyproxy", "tinyproxy", "-d", "-c", (directory / "tinyproxy.conf").c_str(), nullptr);
            ::_exit(127);
        }
        for (int attempt = 0; attempt < 200 && !accepts(); ++attempt)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!accepts()) throw std::runtime_error("tinyproxy did not start");
    }
    ~RefusingProxy() {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
    }
    RefusingProxy(const RefusingProxy&) = delete;
    RefusingProxy& operator=(const RefusingProxy&) = delete;

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    // The request lines it received, e.g. "GET http://cdn.brevina.test/x HTTP/1.1".
    std::string log() const { return readFile(m_directory / "proxy.log"); }

private:
    static int freePort() {
        GSocketListener* listener = g_socket_listener_new();
        const int port = g_socket_listener_add_any_inet_port(listener, nullptr, nullptr);
        g_socket_listener_close(listener);
        g_object_unref(listener);
        return port;
    }
    bool accepts() const {
        GSocketClient* client = g_socket_client_new();
        GSocketConnection* connection =
            g_socket_client_connect_to_host(client, "127.0.0.1", static_cast<guint16>(m_port), nullptr, nullptr);
        if (connection) g_object_unref(connection);
        g_object_unref(client);
        return connection != nullptr;
    }

    std::filesystem::path m_directory;
    int m_port = 0;
    pid_t m_pid = -1;
};

}  // namespace brevina::test
