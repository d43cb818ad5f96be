// The real program with an SDK page that embeds foreign content, as a hidden
// widget would use it: frames of other origins read no file through the local
// server and reach no bridge action, HTML files of the file routes run
// sandboxed, the console channel serves the SDK page alone, and downloads the
// page starts itself are refused. The SDK page itself still uses every file
// route it needs.
#include "tests/e2e/e2e_harness.h"

#include "app/server/tls_identity.h"

using namespace brevina;
using namespace brevina::e2e;

namespace {

// A small PDF of one empty page.
constexpr const char* onePagePdf =
    "%PDF-1.4\n"
    "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
    "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
    "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >> endobj\n"
    "trailer << /Root 1 0 R >>\n"
    "%%EOF\n";

void writePicture(const fs::path& file) {
    const std::string command = "gst-launch-1.0 -q videotestsrc num-buffers=1 ! video/x-raw,width=320,height=180"
                                " ! pngenc ! filesink location='" + file.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("gst-launch-1.0 failed");
}

// A port of 127.0.0.1 that nothing listens on at this moment.
int unusedPort() {
    GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
    g_socket_bind(socket, any, TRUE, nullptr);
    GSocketAddress* bound = g_socket_get_local_address(socket, nullptr);
    const int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
    g_object_unref(bound);
    g_object_unref(any);
    g_object_unref(loopback);
    g_object_unref(socket);
    return port;
}

// Another local HTTPS origin that the web view trusts, as another program of
// the learner's could run: openssl's small web server on another port of
// localhost, with the installation's own certificate (made here first, so the
// program finds and keeps it), serving `root`.
class OtherLocalOrigin {
public:
    OtherLocalOrigin(const fs::path& supportDirectory, const fs::path& root)
        : m_port(unusedPort()), m_server(command(supportDirectory, root, m_port), {}) {
        test::runLoopUntil([&] { return std::system(("curl -sk -o /dev/null " + url()).c_str()) == 0; }, 10s);
    }
    std::string url() const { return "https://localhost:" + std::to_string(m_port) + "/"; }

private:
    static std::vector<std::string> command(const fs::path& supportDirectory, const fs::path& root, int port) {
        fs::create_directories(supportDirectory);
        fs::permissions(supportDirectory, fs::perms::owner_all);
        test::runTask(loadOrCreateServerIdentity(supportDirectory));
        const ServerIdentityFiles files = serverIdentityFiles(supportDirectory);
        return {"sh", "-c",
                "cd '" + root.string() + "' && exec openssl s_server -quiet -WWW -accept 127.0.0.1:" +
                    std::to_string(port) + " -cert '" + files.certificate.string() + "' -key '" +
                    files.privateKey.string() + "'"};
    }
    int m_port;
    Process m_server;
};

bool anyFileNamed(const fs::path& root, const std::string& prefix) {
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        if (it->path().filename().string().starts_with(prefix)) return true;
    return false;
}

}  // namespace

TEST(AppBoundaryE2E, ForeignFramesReadNoFileAndReachNoActionWhileTheSdkPageUsesEveryRoute) {
    test::TempDir dir;
    const auto root = dir.path() / "mirror";
    const auto learner = dir.path() / "learner";
    const auto home = dir.path() / "home-dir";
    fs::create_directories(learner);
    fs::create_directories(home);
    writeMedia(root);
    writePicture(root / "media/pic.png");
    std::ofstream(root / "media/doc.pdf") << onePagePdf;
    std::ofstream(learner / "secret.txt") << "TOP-SECRET learner file\n";
    const fs::path sandboxed = sourceDir / "tests/e2e/sdk/sandboxed.html";
    fs::copy_file(sandboxed, learner / "page.html");
    fs::copy_file(sandboxed, root / "media/page.html");
    // The other origin's page carries the probe inline: openssl's server
    // gives every file but HTML a plain-text type.
    const auto otherRoot = dir.path() / "other-origin";
    fs::create_directories(otherRoot);
    std::ofstream(otherRoot / "foreign.html")
        << "<!doctype html><body><script>" << test::readFile(sourceDir / "tests/e2e/sdk/foreign-probe.js")
        << "</script></body>";

    SessionBus bus;
    Mirror mirror(root);
    OtherLocalOrigin other(dir.path() / "data/com.brevina.LmsApp", otherRoot);
    const Json pageConfig = {{"mirror", mirror.url()},
                             {"secretFile", (learner / "secret.txt").string()},
                             {"secretPage", (learner / "page.html").string()},
                             {"clip", (root / "media/clip.webm").string()},
                             {"sdkDirectory", "boundary-course"},
                             {"otherOrigin", other.url()}};
    writeMirrorContent(root, mirror.url(), "boundary-course", "boundary.html", mirror.url(), [&](const fs::path& stage) {
        std::ofstream(stage / "e2e-config.js") << "window.E2E = " << pageConfig.dump() << ";\n";
    });
    App app(bus, dir.path() / "data", mirror.url(), {{"HOME", home.string()}});
    ASSERT_TRUE(app.process().waitForLine("SDK: E2E-BOUNDARY-DONE", 150s)) << app.process().transcript();
    EXPECT_FALSE(app.process().hasLine("E2E-BOUNDARY-FAILED")) << app.process().transcript();

    // The SDK page itself uses every route as before.
    const struct {
        const char* step;
        Json expected;
    } own[] = {
        {"own-custom-fetch", {{"status", 200}, {"text", "TOP-SECRET learner file"}}},
        {"own-video", {{"duration", 8}}},
        {"own-image", {{"width", 320}}},
        {"own-pdf", {{"status", 200}, {"type", "application/pdf"}, {"bytes", std::string(onePagePdf).size()}}},
        {"own-record-file", {{"status", 200}}},
    };
    for (const auto& step : own) {
        SCOPED_TRACE(step.step);
        const auto report = pageReport(app.process(), step.step);
        ASSERT_TRUE(report) << app.process().transcript();
        EXPECT_EQ(*report, step.expected);
    }

    // HTML from /__custom/ and /downloaded-files/ runs, in an opaque origin:
    // no bridge, no parent document, no file of the local server.
    for (const char* step : {"sandboxed-custom", "sandboxed-download"}) {
        SCOPED_TRACE(step);
        const auto report = pageReport(app.process(), step);
        ASSERT_TRUE(report) << app.process().transcript();
        const Json& result = (*report)["result"];
        EXPECT_EQ(result.value("ran", false), true) << *report;
        EXPECT_EQ(result.value("origin", ""), "null") << *report;
        EXPECT_EQ(result.value("parentDocument", ""), "blocked") << *report;
        EXPECT_NE(result.value("bridge", "").rfind("answered", 0), 0u) << *report;
        EXPECT_EQ(result.value("fetch", ""), "failed") << *report;
    }

    // Frames of other origins read nothing and reach nothing.
    for (const char* step : {"foreign-data", "foreign-other"}) {
        SCOPED_TRACE(step);
        const auto report = pageReport(app.process(), step);
        ASSERT_TRUE(report) << app.process().transcript();
        const Json& results = (*report)["results"];
        ASSERT_TRUE(results.is_object()) << *report;
        int fetches = 0;
        for (const auto& [attempt, outcome] : results.items()) {
            SCOPED_TRACE(attempt);
            const std::string text = outcome.get<std::string>();
            if (attempt.starts_with("fetch ")) {
                ++fetches;
                EXPECT_EQ(text, "failed");
            }
            EXPECT_EQ(text.find("TOP-SECRET"), std::string::npos);
            EXPECT_NE(text.rfind("loaded", 0), 0u);
            EXPECT_NE(text.rfind("answered", 0), 0u);
            EXPECT_NE(text.rfind("ran", 0), 0u);
        }
        EXPECT_EQ(fetches, 5) << *report;
    }
    EXPECT_TRUE(app.process().hasLine("Refused a request for /__custom/ from"));

    // The console channel: only the SDK page writes to the log, cut and escaped.
    EXPECT_FALSE(app.process().hasLine("E2E-LEAK")) << app.process().transcript();
    const auto big = app.process().waitForLine("SDK: E2E-BIG ", 1s);
    ASSERT_TRUE(big);
    EXPECT_LT(big->size(), 9000u);
    EXPECT_NE(big->find("[cut at 8"), std::string::npos);
    const auto forged = app.process().waitForLine("E2E-FORGED", 1s);
    ASSERT_TRUE(forged);
    EXPECT_NE(forged->find("SDK: E2E-FORGE first line\\nAppShell [ERR] E2E-FORGED"), std::string::npos) << *forged;

    // The page's own download was refused and wrote nothing.
    EXPECT_TRUE(app.process().hasLine("Refused a download started by the page")) << app.process().transcript();
    EXPECT_FALSE(anyFileNamed(dir.path(), "leaked-secret"));
}
