// Encrypted media played by the real program through stream URLs: an H.264
// MP4 encrypted with AES-CTR, downloaded and played from its stream URL with
// a seek by three <video> elements (preload unset, "auto", "metadata"), after
// which no file that the program or its web engine holds open contains the
// clear bytes; and an HLS stream whose segments are encrypted
// with AES-CTR (each with its segment iv), played by hls.js from a base
// stream URL with a seek. hls.js comes from the npm registry as a test
// dependency (tests/package.json; scripts/run-tests.sh installs it).
#include "tests/e2e/e2e_harness.h"
#include "tests/support/process_files.h"

using namespace brevina;
using namespace brevina::e2e;

namespace {

const std::string keyHex = "2b7e151628aed2a6abf7158809cf4f3c";
const std::string ivHex = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

// Runs a command, given a minute at most.
void run(const std::string& command) {
    if (std::system(("timeout 60 " + command).c_str()) != 0) throw std::runtime_error("failed: " + command);
}

void encryptFile(const fs::path& in, const fs::path& out, const std::string& iv) {
    run("openssl enc -aes-128-ctr -K " + keyHex + " -iv " + iv + " -nosalt -in '" + in.string() + "' -out '" +
        out.string() + "'");
}

// 8 s of H.264 video as one MP4 (media/lesson.mp4) and as an HLS stream of
// 2 s segments (hls/index.m3u8, hls/lesson___N.ts), all encrypted but the playlist.
void writeEncryptedMedia(const fs::path& root) {
    const fs::path clear = root / ".." / "clear";
    fs::create_directories(clear / "hls");
    fs::create_directories(root / "media");
    fs::create_directories(root / "hls");
    const std::string source =
        "gst-launch-1.0 -q videotestsrc num-buffers=240 ! video/x-raw,width=320,height=180,framerate=30/1"
        " ! x264enc key-int-max=30 bitrate=400 speed-preset=ultrafast ! video/x-h264,profile=baseline ! ";
    run(source + "mp4mux faststart=true ! filesink location='" + (clear / "lesson.mp4").string() + "'");
    // hlssink2 (splitmuxsink) sometimes never finishes at the end of the stream; hlssink does.
    run(source + "mpegtsmux ! hlssink location='" + (clear / "hls/lesson___%d.ts").string() + "' playlist-location='" +
        (clear / "hls/index.m3u8").string() + "' target-duration=2 playlist-length=0 max-files=0");
    encryptFile(clear / "lesson.mp4", root / "media/lesson.mp4", ivHex);
    fs::copy_file(clear / "hls/index.m3u8", root / "hls/index.m3u8");
    for (int n = 0; fs::exists(clear / "hls" / ("lesson___" + std::to_string(n) + ".ts")); ++n) {
        char counter[17];
        std::snprintf(counter, sizeof counter, "%016x", n);
        const std::string name = "lesson___" + std::to_string(n) + ".ts";
        encryptFile(clear / "hls" / name, root / "hls" / name, ivHex.substr(0, 16) + counter);
    }
}

// Every regular file open in the program's process tree that holds `clear`
// (a slice of the clear media) or is one of the engine's media buffer files,
// described for the failure message. Fails the test when a process's open
// files cannot be read, or when no web engine process was looked at.
std::vector<std::string> filesHoldingClearMedia(pid_t program, const std::string& clear) {
    std::vector<std::string> found;
    bool sawWebProcess = false;
    for (pid_t pid : test::processTree(program)) {
        bool readable = false;
        const auto files = test::openRegularFiles(pid, readable);
        if (!readable && fs::exists("/proc/" + std::to_string(pid))) {
            ADD_FAILURE() << "cannot read the open files of " << test::processName(pid) << " (" << pid << ")";
            continue;
        }
        if (test::processName(pid).find("WebProces") != std::string::npos) sawWebProcess = true;
        for (const auto& file : files) {
            const bool mediaBuffer = file.target.find("WebKit-Media") != std::string::npos;
            std::ifstream in(file.handle, std::ios::binary);
            const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (mediaBuffer || content.find(clear) != std::string::npos)
                found.push_back(file.process + " (" + std::to_string(pid) + "): " + file.target + ", " +
                                std::to_string(content.size()) + " bytes");
        }
    }
    EXPECT_TRUE(sawWebProcess) << "no web process among the program's processes";
    return found;
}

}  // namespace

TEST(AppStreamE2E, EncryptedMp4AndHlsPlayAndSeekThroughStreamUrls) {
    const fs::path hlsJs = sourceDir / "tests/node_modules/hls.js/dist/hls.min.js";
    ASSERT_TRUE(fs::exists(hlsJs)) << "hls.js is missing: run `npm ci` in tests/ (scripts/run-tests.sh does)";
    test::TempDir dir;
    const auto root = dir.path() / "mirror";
    writeEncryptedMedia(root);
    SessionBus bus;
    CourseMirror mirror(root, "e2e-stream", "stream.html", [&](const fs::path& stage) {
        fs::copy_file(hlsJs, stage / "hls.min.js");
        std::ofstream(stage / "e2e-config.js", std::ios::app)
            << "window.E2E.media = " << Json{{"keyHex", keyHex}, {"ivHex", ivHex}}.dump() << ";\n";
    });
    App app(bus, dir.path() / "home", mirror.url());

    ASSERT_TRUE(app.process().waitForLine("SDK: E2E-DONE", 120s)) << app.process().transcript();
    screenshot("e2e-stream-page");
    for (const char* step : {"mp4", "mp4-auto", "mp4-metadata", "hls"}) {
        SCOPED_TRACE(step);
        const auto report = pageReport(app.process(), step);
        ASSERT_TRUE(report);
        EXPECT_EQ(*report, Json({{"ok", true}, {"value", {{"duration", 8}, {"playedPastTheSeek", true}}}}))
            << app.process().transcript();
    }
    // With the players still loaded, no open file holds the clear media: 4 KiB
    // from the middle of the clear MP4 (inside its coded frames) stands for it.
    const std::string clear = test::readFile(dir.path() / "clear/lesson.mp4");
    ASSERT_GT(clear.size(), 16384u);
    EXPECT_EQ(filesHoldingClearMedia(app.process().pid(), clear.substr(clear.size() / 2, 4096)),
              std::vector<std::string>{});
    // Nothing of the clear media reached the disk: the downloads hold the encrypted file only.
    EXPECT_EQ(test::readFile(dir.path() / "home/com.brevina.LmsApp/downloaded-files/e2e/lesson.mp4"),
              test::readFile(root / "media/lesson.mp4"));
}
