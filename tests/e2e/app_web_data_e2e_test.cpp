// What pages store survives restarts: the file server keeps its port, so the
// pages' origin stays the same, and WebKit keeps its data (cookies included)
// below the support directory. Local traffic never goes to a proxy.
#include "tests/e2e/e2e_harness.h"
#include "tests/support/refusing_proxy.h"

using namespace brevina;
using namespace brevina::e2e;

namespace {

// One start of the program until its page has sent READY and reported what it
// found; then it is ended.
struct StartResult {
    Json seen;     // what the page found stored
    Json content;  // its WebAssembly and caption checks
    std::string transcript;
};

StartResult startOnce(SessionBus& bus, const fs::path& home, const std::string& mirrorUrl,
                      std::vector<std::pair<std::string, std::string>> env = {}) {
    App app(bus, home, mirrorUrl, std::move(env));
    auto states = watchShellState(bus, [](const std::string& s) { return s == "running+ready"; }, 60s);
    EXPECT_FALSE(states.empty() || states.back() != "running+ready") << app.process().transcript();
    EXPECT_TRUE(app.process().waitForLine("SDK: E2E content ", 10s)) << app.process().transcript();
    // WebKit writes localStorage to disk a moment after the page sets it.
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    test::runLoopUntil([&] { return std::chrono::steady_clock::now() > until; }, 3s);
    return {pageReport(app.process(), "storage").value_or(Json()), pageReport(app.process(), "content").value_or(Json()),
            app.process().transcript()};
}

std::string portOf(const std::string& origin) { return origin.substr(origin.rfind(':') + 1); }

}  // namespace

TEST(AppWebDataE2E, StoredDataSurvivesARestartAndATakenPortGivesANewOrigin) {
    test::TempDir dir;
    const auto root = dir.path() / "mirror";
    const auto home = dir.path() / "home";
    SessionBus bus;
    CourseMirror mirror(root, "e2e-course", "storage.html");

    const StartResult first = startOnce(bus, home, mirror.url());
    ASSERT_TRUE(first.seen.is_object()) << first.transcript;
    EXPECT_TRUE(first.seen["local"].is_null());
    EXPECT_TRUE(first.seen["cookie"].is_null());
    EXPECT_TRUE(first.seen["indexedDB"].is_null());
    // A WebAssembly module compiles as it streams in (application/wasm) and a
    // WebVTT track gives its cue (text/vtt).
    EXPECT_EQ(first.content["wasm"], 5) << first.transcript;
    EXPECT_EQ(first.content["cues"], Json::array({"Captions arrive as cues"})) << first.transcript;
    const std::string origin = first.seen["origin"];
    const std::string mark = first.seen["wrote"];

    const StartResult second = startOnce(bus, home, mirror.url());
    ASSERT_TRUE(second.seen.is_object()) << second.transcript;
    EXPECT_EQ(second.seen["origin"], origin) << second.transcript;
    EXPECT_EQ(second.seen["local"], mark);
    EXPECT_EQ(second.seen["indexedDB"], mark);
    EXPECT_EQ(second.seen["cookie"], mark);
    const fs::path webData = home / "com.brevina.LmsApp/web-data";
    EXPECT_TRUE(fs::exists(webData / "cookies.sqlite"));
    EXPECT_TRUE(fs::is_directory(webData / "data"));

    // Another socket holds the old port: a new one, with a warn line. The
    // cookie does not depend on the port and stays.
    GSocketListener* holder = g_socket_listener_new();
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, static_cast<guint16>(std::stoi(portOf(origin))));
    ASSERT_TRUE(g_socket_listener_add_address(holder, address, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr,
                                              nullptr, nullptr));
    const StartResult third = startOnce(bus, home, mirror.url());
    g_socket_listener_close(holder);
    g_object_unref(holder);
    g_object_unref(address);
    g_object_unref(loopback);
    ASSERT_TRUE(third.seen.is_object()) << third.transcript;
    const std::string newOrigin = third.seen["origin"];
    EXPECT_NE(newOrigin, origin);
    EXPECT_NE(third.transcript.find("Port " + portOf(origin) + " of the last start is taken; listening on port " +
                                    portOf(newOrigin)),
              std::string::npos)
        << third.transcript;
    EXPECT_NE(third.transcript.find("Removed the web data of earlier local origins"), std::string::npos);
    EXPECT_TRUE(third.seen["local"].is_null());
    EXPECT_EQ(third.seen["cookie"], second.seen["wrote"]);
}

// Behind a proxy that cannot reach this machine, set in the environment
// without no_proxy: the page still loads from the local server, while the SDK
// archive, on a remote host, goes through the proxy.
TEST(AppWebDataE2E, ACourseLoadsBehindAProxyThatCannotReachThisMachine) {
    if (!test::RefusingProxy::available()) GTEST_SKIP() << "tinyproxy is not installed";
    test::TempDir dir;
    const auto root = dir.path() / "mirror";
    SessionBus bus;
    Mirror mirror(root);
    const int mirrorPort = std::stoi(mirror.url().substr(mirror.url().rfind(':') + 1));
    test::RefusingProxy proxy(dir.path() / "proxy", mirrorPort);
    writeMirrorContent(root, "http://cdn.brevina.test/", "e2e-course", "storage.html", mirror.url());

    const StartResult start = startOnce(bus, dir.path() / "home", mirror.url(),
                                        {{"http_proxy", proxy.url()}, {"https_proxy", proxy.url()}});
    ASSERT_TRUE(start.seen.is_object()) << start.transcript;
    const std::string log = proxy.log();
    EXPECT_NE(log.find("GET http://cdn.brevina.test/sdks/e2e-course.zip"), std::string::npos) << log;
    EXPECT_EQ(log.find("localhost"), std::string::npos) << log;
    EXPECT_EQ(log.find("refused"), std::string::npos) << log;
}

namespace {

// A one-page PDF whose page is a blue square in its middle, preceded by an
// unused 400 KB stream, so that a viewer that reads by ranges need not fetch it.
std::string samplePdf() {
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << >> >>",
    };
    const std::string drawing = "0 0 1 rg 50 50 100 100 re f\n";
    objects.push_back("<< /Length " + std::to_string(drawing.size()) + " >>\nstream\n" + drawing + "endstream");
    const std::string padding(400 * 1024, 'x');
    objects.push_back("<< /Length " + std::to_string(padding.size()) + " >>\nstream\n" + padding + "\nendstream");
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
        char line[21];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

}  // namespace

// pdf.js from npm (tests/package.json), as a course would pack it: its module
// worker starts, it reads the file by ranges and draws page 1.
TEST(AppWebDataE2E, PdfJsRendersTheFirstPageByRanges) {
    const fs::path pdfjs = sourceDir / "tests/node_modules/pdfjs-dist/build";
    ASSERT_TRUE(fs::exists(pdfjs / "pdf.mjs")) << "pdfjs-dist is missing: run `npm ci` in tests/ (scripts/run-tests.sh does)";
    test::TempDir dir;
    const auto root = dir.path() / "mirror";
    SessionBus bus;
    CourseMirror mirror(root, "e2e-course", "pdf.html", [&](const fs::path& stage) {
        fs::create_directories(stage / "pdfjs");
        for (const char* file : {"pdf.mjs", "pdf.worker.mjs"}) fs::copy_file(pdfjs / file, stage / "pdfjs" / file);
        std::ofstream(stage / "sample.pdf", std::ios::binary) << samplePdf();
    });
    App app(bus, dir.path() / "home", mirror.url());
    ASSERT_TRUE(app.process().waitForLine("SDK: E2E pdf ", 60s)) << app.process().transcript();
    const Json report = pageReport(app.process(), "pdf").value_or(Json());
    EXPECT_EQ(report["pages"], 1) << report.dump();
    EXPECT_EQ(report["centre"], Json::array({0, 0, 255, 255})) << report.dump();
    EXPECT_GT(report["ranges"].get<int>(), 0) << report.dump();
}
