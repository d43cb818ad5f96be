// NginxMirror: Debian's nginx serving a directory on a loopback port, the way
// an operator's mirror would (its own ETag, Range, If-Range and 304
// handling), with an access log that says what each answer sent.
#pragma once

#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/runtime/gobject_ptr.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/mirror_process.h"

namespace brevina::test {

// The constructor returns once nginx accepts connections, and the destructor waits until it has
// ended. What was served is known through the access log alone, which is read anew on each query.
class NginxMirror {
public:
    // One answer of the access log.
    struct Answer {
        std::string method;
        std::string path;
        int status = 0;
        std::int64_t bytes = 0;
        std::string range;
    };

    // The port is settled before the body runs because the configuration text contains it.
    explicit NginxMirror(const std::filesystem::path& root) : m_port(closedLoopbackPort()) {
        const std::filesystem::path dir = m_dir.path();
        std::filesystem::create_directories(dir / "tmp");
        // Without a daemon or a master process, the process started here is the one that serves,
        // so the destructor's signal and wait reach it. The temporary stream closes at the end of
        // this statement, which puts the whole file on disk before nginx reads it. The temp paths
        // keep nginx out of its built-in locations, where an ordinary user may not write.
        std::ofstream(dir / "nginx.conf") << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            << "error_log " << (dir / "error.log").string() << " warn;\npid " << (dir / "nginx.pid").string() << ";\n"
            << "events { worker_connections 64; }\nhttp {\n"
            << "  log_format sent '$request_method $uri $status $body_bytes_sent \"$http_range\"';\n"
            << "  access_log " << logPath().string() << " sent;\n"
            << "  client_body_temp_path " << (dir / "tmp").string() << ";\n"
            << "  proxy_temp_path " << (dir / "tmp").string() << ";\n"
            << "  fastcgi_temp_path " << (dir / "tmp").string() << ";\n"
            << "  uwsgi_temp_path " << (dir / "tmp").string() << ";\n"
            << "  scgi_temp_path " << (dir / "tmp").string() << ";\n"
            << "  types { application/zip zip; application/json json; }\n"
            << "  server {\n    listen 127.0.0.1:" << m_port << ";\n    root " << root.string() << ";\n"
            << "    etag on;\n    max_ranges 1;\n  }\n}\n";
        // These strings must outlive the spawn call, since the argument array only points into
        // them.
        const std::string prefix = dir.string(), conf = (dir / "nginx.conf").string(),
                          errors = (dir / "error.log").string();
        // The -e option gives the error log for the time before the configuration has been read.
        const char* argv[] = {"nginx", "-p", prefix.c_str(), "-e", errors.c_str(), "-c", conf.c_str(), nullptr};
        GError* error = nullptr;
        GObjectPtr<GSubprocessLauncher> launcher = adoptGObject(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE));
        // This runs in the child before nginx is executed. The kernel then kills nginx when the
        // thread that started it ends, so a crashed test leaves no server behind.
        g_subprocess_launcher_set_child_setup(
            launcher.get(), [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGKILL); }, nullptr, nullptr);
        m_process = adoptGObject(g_subprocess_launcher_spawnv(launcher.get(), argv, &error));
        if (!m_process) throw std::runtime_error(std::string("Cannot start nginx: ") + error->message);
        // Spawning returns before nginx has bound its port, and a request sent at once could be
        // refused.
        waitUntilListening();
    }
    ~NginxMirror() {
        // The wait ends before the members are destroyed, so nginx is no longer using the
        // directory when m_dir goes.
        g_subprocess_send_signal(m_process.get(), SIGTERM);
        g_subprocess_wait(m_process.get(), nullptr, nullptr);
    }
    NginxMirror(const NginxMirror&) = delete;
    NginxMirror& operator=(const NginxMirror&) = delete;

    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

    // The answers logged since the last clear.
    std::vector<Answer> answers() const {
        std::vector<Answer> result;
        // If the log cannot be opened the loop does not run and the list is empty.
        std::ifstream log(logPath());
        for (std::string line; std::getline(log, line);) {
            std::istringstream fields(line);
            Answer answer;
            // A line such as GET /a.zip 206 100 "bytes=0-99" gives status 206 and 100 bytes.
            fields >> answer.method >> answer.path >> answer.status >> answer.bytes;
            // The rest of the line is taken whole, so the range keeps its leading space and its
            // quotes. A request without a Range header shows as a quoted hyphen.
            std::getline(fields, answer.range);
            result.push_back(answer);
        }
        return result;
    }
    std::int64_t bytesSent() const {
        std::int64_t sum = 0;
        // The log counts body bytes without headers, so a 304 adds nothing to the sum.
        for (const auto& answer : answers())
            if (answer.method == "GET") sum += answer.bytes;
        return sum;
    }
    // nginx writes its log with O_APPEND: cutting the file starts it afresh.
    void clearLog() const {
        // A log that cannot be cut, for example because it does not exist, is no error here.
        std::error_code ignored;
        std::filesystem::resize_file(logPath(), 0, ignored);
    }

private:
    std::filesystem::path logPath() const { return m_dir.path() / "access.log"; }

    void waitUntilListening() const {
        // Up to 200 attempts with pauses of 25 ms allow about five seconds, plus the time the
        // attempts take.
        for (int i = 0; i < 200; ++i) {
            GObjectPtr<GSocketClient> client = adoptGObject(g_socket_client_new());
            GObjectPtr<GSocketConnection> connection = adoptGObject(
                g_socket_client_connect_to_host(client.get(), "127.0.0.1", static_cast<guint16>(m_port), nullptr, nullptr));
            if (connection) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        throw std::runtime_error("nginx did not start listening");
    }

    // Declared first and so destroyed last, after the process handle.
    TempDir m_dir;
    int m_port;
    GObjectPtr<GSubprocess> m_process;
};

}  // namespace brevina::test
