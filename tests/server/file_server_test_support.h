// Helpers for the file server's tests: a client that trusts exactly the
// server's certificate, curl run without blocking the loop, and file set-up.
#pragma once

#include <gio/gio.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/net/http_client.h"
#include "app/runtime/gio_awaiter.h"
#include "app/runtime/task.h"
#include "tests/support/test_files.h"

namespace brevina::test {

// An HttpClient whose only trusted certificate is `certificateFile`.
inline std::unique_ptr<HttpClient> clientTrusting(const std::filesystem::path& certificateFile) {
    auto client = createHttpClient();
    GError* error = nullptr;
    GTlsDatabase* database = g_tls_file_database_new(certificateFile.c_str(), &error);
    if (!database) {
        std::string text = error->message;
        g_error_free(error);
        throw std::runtime_error("trust database: " + text);
    }
    soup_session_set_tls_database(client->session(), database);
    g_object_unref(database);
    return client;
}

// A request whose every status counts as a response, its body taken as text.
inline HttpRequest plainRequest(std::string method, std::string url, HttpHeaders headers = {}) {
    HttpRequest request;
    request.method = std::move(method);
    request.url = std::move(url);
    request.headers = std::move(headers);
    request.responseType = ResponseType::text;
    request.validateStatus = [](int) { return true; };
    return request;
}

struct CurlReply {
    int exitCode = -1;
    int status = 0;                              // 0 when no HTTP answer came
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

inline CurlReply parseCurlOutput(int exitCode, const std::string& output) {
    CurlReply reply;
    reply.exitCode = exitCode;
    const std::size_t end = output.find("\r\n\r\n");
    if (output.rfind("HTTP/", 0) != 0 || end == std::string::npos) return reply;
    const std::string head = output.substr(0, end);
    reply.body = output.substr(end + 4);
    reply.status = std::stoi(head.substr(head.find(' ') + 1, 3));
    std::size_t lineStart = head.find("\r\n");
    while (lineStart != std::string::npos) {
        lineStart += 2;
        const std::size_t lineEnd = head.find("\r\n", lineStart);
        const std::string line =
            head.substr(lineStart, lineEnd == std::string::npos ? std::string::npos : lineEnd - lineStart);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(g_ascii_tolower(c));
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            reply.headers[name] = value;
        }
        lineStart = lineEnd;
    }
    return reply;
}

// Runs a program (curl, maybe behind setpriv) on the loop without blocking it
// and parses its output as one HTTP answer with headers ("curl -i").
inline Task<CurlReply> runCurl(std::vector<std::string> argv) {
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* raw = g_subprocess_newv(
        args.data(), static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
        &error);
    if (!raw) throw GioError::fromGError(error);
    auto process = adoptGObject(raw);
    // Named: g++ 12 destroys an awaiter that is a temporary of co_await twice.
    auto communicate =
        gioAsync([&](GCancellable* c, GAsyncReadyCallback cb,
                     gpointer data) { g_subprocess_communicate_async(process.get(), nullptr, c, cb, data); },
                 [](GObject* source, GAsyncResult* result, GError** error) {
                     GBytes* out = nullptr;
                     std::string text;
                     if (g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &out, nullptr, error) && out) {
                         gsize size = 0;
                         const char* data = static_cast<const char*>(g_bytes_get_data(out, &size));
                         text.assign(data ? data : "", size);
                     }
                     if (out) g_bytes_unref(out);
                     return text;
                 });
    std::string output = co_await std::move(communicate);
    const int exitCode = g_subprocess_get_if_exited(process.get()) ? g_subprocess_get_exit_status(process.get()) : -1;
    co_return parseCurlOutput(exitCode, output);
}

}  // namespace brevina::test
