// Bodies that the bridge holds in memory are bounded: DOWNLOAD_FILE and
// HTTP_REQUEST refuse a body over the limit before holding it whole, and a
// body under it costs little more than its own size. Peak resident memory is
// measured around each call and printed.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "app/bridge/body_limit.h"
#include "app/storage/base64.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/support/local_http_server.h"

using namespace brevina;

namespace {

constexpr std::int64_t mib = 1024 * 1024;

// Resets the process's peak resident size, then reads how far it rose.
class PeakMemory {
public:
    PeakMemory() {
        std::ofstream("/proc/self/clear_refs") << "5";
        m_start = residentKib("VmRSS:");
    }
    std::int64_t riseMib() const { return (residentKib("VmHWM:") - m_start) / 1024; }

private:
    static std::int64_t residentKib(const std::string& field) {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind(field, 0) == 0) return std::stoll(line.substr(field.size()));
        return 0;
    }
    std::int64_t m_start;
};

// An origin that sends a body of `size` bytes of 'b', generated a mebibyte at
// a time on a thread of its own (so it never holds the body), with a declared
// length or chunked. It stops when the client hangs up.
class GeneratedOrigin {
public:
    GeneratedOrigin(test::LocalHttpServer& server, const std::string& path, std::int64_t size, bool declared) {
        server.on(path, [this, size, declared](SoupServerMessage* m, const std::string&) {
            m_sockets.push_back(G_SOCKET(g_object_ref(soup_server_message_get_socket(m))));
            GIOStream* connection = soup_server_message_steal_connection(m);
            m_writers.emplace_back([connection, size, declared] { send(connection, size, declared); });
        });
    }
    // A client that refused the body may keep the connection without reading:
    // shutting the socket down wakes a writer blocked on it.
    ~GeneratedOrigin() {
        for (GSocket* socket : m_sockets) g_socket_shutdown(socket, TRUE, TRUE, nullptr);
        for (auto& writer : m_writers) writer.join();
        for (GSocket* socket : m_sockets) g_object_unref(socket);
    }

private:
    static void send(GIOStream* connection, std::int64_t size, bool declared) {
        GOutputStream* out = g_io_stream_get_output_stream(connection);
        auto write = [out](const std::string& bytes) {
            return g_output_stream_write_all(out, bytes.data(), bytes.size(), nullptr, nullptr, nullptr) != FALSE;
        };
        const std::string head = declared ? "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n"
                                          : "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        bool open = write(head);
        const std::string piece(mib, 'b');
        char chunkHead[32];
        std::snprintf(chunkHead, sizeof chunkHead, "%llx\r\n", static_cast<unsigned long long>(piece.size()));
        for (std::int64_t sent = 0; open && sent < size; sent += mib)
            open = declared ? write(piece) : write(chunkHead) && write(piece) && write("\r\n");
        if (open && !declared) write("0\r\n\r\n");
        g_io_stream_close(connection, nullptr, nullptr);
        g_object_unref(connection);
    }
    std::vector<GSocket*> m_sockets;
    std::vector<std::thread> m_writers;
};

#ifndef __has_feature
#define __has_feature(x) 0
#endif
constexpr bool underSanitizer = __has_feature(thread_sanitizer) || __has_feature(address_sanitizer);

class BodyLimitTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The sanitizers' shadow memory and quarantine grow with every
        // allocation, so resident memory measures them, not the bridge.
        if (underSanitizer) GTEST_SKIP() << "resident memory is not the bridge's under a sanitizer";
        test::clearTestStorage();
    }

    Json callWith(const Json& message) { return test::call(dispatcher, message).value_or(Json("<no reply>")); }

    LocalStorageService& storage = test::testStorage();
    test::LocalHttpServer server;
    BridgeDispatcher dispatcher{std::make_shared<test::FakeWebView>(), {}};
};

}  // namespace

TEST_F(BodyLimitTest, BodiesOverTheLimitAreRefusedBeforeTheyAreHeldWhole) {
    GeneratedOrigin declared(server, "/declared", 200 * mib, true);
    GeneratedOrigin chunked(server, "/chunked", 200 * mib, false);
    struct Case {
        const char* label;
        Json message;
    };
    const Case cases[] = {
        {"DOWNLOAD_FILE, declared length",
         {{"action", "DOWNLOAD_FILE"}, {"payload", {{"url", server.url("/declared")}, {"path", "big.bin"}}}}},
        {"DOWNLOAD_FILE, chunked",
         {{"action", "DOWNLOAD_FILE"}, {"payload", {{"url", server.url("/chunked")}, {"path", "big.bin"}}}}},
        {"HTTP_REQUEST, declared length",
         {{"action", "DART_HTTP_REQUEST"}, {"url", server.url("/declared")}, {"payload", {{"responseType", "bytes"}}}}},
        {"HTTP_REQUEST, chunked", {{"action", "DART_HTTP_REQUEST"}, {"url", server.url("/chunked")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PeakMemory peak;
        const Json reply = callWith(c.message);
        const std::int64_t rise = peak.riseMib();
        std::fprintf(stderr, "[ peak RSS ] %s, 200 MiB: +%lld MiB\n", c.label, static_cast<long long>(rise));
        ASSERT_TRUE(reply.contains("error")) << reply.dump().substr(0, 200);
        EXPECT_NE(reply["error"].get<std::string>().find("larger than 67108864 bytes"), std::string::npos)
            << reply["error"];
        // At most the body up to the limit, plus what is in flight (chunks,
        // socket and allocator slack): far from the 200 MiB of the whole body.
        EXPECT_LT(rise, 2 * maxInMemoryBodyBytes / mib);
    }
    EXPECT_FALSE(std::filesystem::exists(storage.filePath(StorageNamespace::downloadedFiles, "big.bin").value()));
}

TEST_F(BodyLimitTest, BodiesUnderTheLimitCostAboutTheirOwnSize) {
    constexpr std::int64_t size = 60 * mib;
    GeneratedOrigin origin(server, "/sixty", size, true);

    PeakMemory downloadPeak;
    const Json stored =
        callWith({{"action", "DOWNLOAD_FILE"}, {"payload", {{"url", server.url("/sixty")}, {"path", "sixty.bin"}}}});
    const std::int64_t downloadRise = downloadPeak.riseMib();
    std::fprintf(stderr, "[ peak RSS ] DOWNLOAD_FILE, 60 MiB: +%lld MiB\n", static_cast<long long>(downloadRise));
    EXPECT_EQ(stored["success"], true) << stored.dump();
    EXPECT_EQ(std::filesystem::file_size(storage.filePath(StorageNamespace::downloadedFiles, "sixty.bin").value()),
              static_cast<std::uintmax_t>(size));
    EXPECT_LT(downloadRise, 2 * size / mib) << "the body is held once, not regrown";

    PeakMemory requestPeak;
    const Json answered = callWith(
        {{"action", "DART_HTTP_REQUEST"}, {"url", server.url("/sixty")}, {"payload", {{"responseType", "bytes"}}}});
    const std::int64_t requestRise = requestPeak.riseMib();
    std::fprintf(stderr, "[ peak RSS ] HTTP_REQUEST (bytes), 60 MiB: +%lld MiB\n", static_cast<long long>(requestRise));
    ASSERT_EQ(answered["status"], 200);
    EXPECT_EQ(answered["payload"].get_ref<const std::string&>().size(), static_cast<std::size_t>(size / 3 * 4));
    // The body and its base64 text (4/3 of it) at the moment of encoding: the
    // encoded text is made once and the body freed right after.
    EXPECT_LT(requestRise, 4 * size / mib);
}
