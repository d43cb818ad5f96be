// A full disk under the writes that keep the page's and the SDKs' data: a
// record SAVE, DOWNLOAD_TO_PATH, EXTRACT_ZIP and an SDK bundle unpack, each on
// a 2 MiB tmpfs that holds the support directory and is filled to the brim
// just before the operation. Every one must fail with an error reply or log
// line, and leave every file on the disk as it was (DOWNLOAD_TO_PATH deletes
// its destination before the transfer by design), with no partial file left.
//
// Mounting needs root (or CAP_SYS_ADMIN); elsewhere the test is skipped.
#include <errno.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "app/bridge/bridge_dispatcher.h"
#include "app/sdk/sdk_manager.h"
#include "app/storage/crypto_service.h"
#include "app/storage/local_storage_service.h"
#include "tests/bridge/bridge_test_support.h"
#include "tests/support/local_http_server.h"
#include "tests/support/test_files.h"
#include "tests/tools/mirror_process.h"
#include "tests/tools/zip_builder.h"

using namespace brevina;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* noSpace = "No space left on device";
constexpr std::uint64_t leftFree = 32 * 1024;
// Far more than what is left free; compressed, an archive of it stays tiny.
const std::string oneMebibyte(1024 * 1024, 'z');

// Every regular file below `root` with its content (its size when large), but the filler.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().filename() == "filler") continue;
        std::string content = test::readFile(entry.path());
        if (content.size() > 256) content = std::to_string(content.size()) + " bytes, " + content.substr(0, 16) + "...";
        files[fs::relative(entry.path(), root).string()] = std::move(content);
    }
    return files;
}

std::uint64_t freeBytes(const fs::path& path) {
    struct statvfs stats {};
    if (::statvfs(path.c_str(), &stats) != 0) throw std::runtime_error("statvfs failed");
    return static_cast<std::uint64_t>(stats.f_bavail) * stats.f_frsize;
}

// What an operation said about its failure: the reply and the error and warning lines.
struct Said {
    std::optional<Json> reply;
    std::vector<std::string> lines;
};

class FullDiskTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        disk = new test::TempDir;
        if (::mount("tmpfs", disk->path().c_str(), "tmpfs", 0, "size=2m,mode=0700") != 0) {
            mountFailure = std::strerror(errno);
            return;
        }
        mounted = true;
        ::setenv("XDG_DATA_HOME", disk->path().c_str(), 1);
        test::runTask(CryptoService::instance().init());
        test::runTask(LocalStorageService::instance().init());
    }
    static void TearDownTestSuite() {
        if (mounted) ::umount2(disk->path().c_str(), MNT_DETACH);
        delete disk;
    }

    void SetUp() override {
        if (!mounted)
            GTEST_SKIP() << "A full disk needs a 2 MiB tmpfs, and mounting one failed (" << mountFailure
                         << "); run as root, or with CAP_SYS_ADMIN, to run this test";
    }

    // Fills the disk but for `leftFree` bytes; the filler goes when the operation has run.
    // Space that the previous operation's clean-up frees a moment later (on
    // the loop or a worker) is taken up too: the filler grows until it holds.
    void fill() {
        ASSERT_GT(freeBytes(disk->path()), leftFree);
        for (int attempt = 0; attempt < 50; ++attempt) {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            const std::uint64_t available = freeBytes(disk->path());
            if (available <= leftFree) return;
            std::ofstream(disk->path() / "filler", std::ios::binary | std::ios::app)
                << std::string(available - leftFree, '\0');
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_LE(freeBytes(disk->path()), leftFree);
    }
    void unfill() { fs::remove(disk->path() / "filler"); }

    Json callWith(Json message) { return test::call(dispatcher, std::move(message)).value_or(Json("<no reply>")); }

    static inline test::TempDir* disk = nullptr;
    static inline bool mounted = false;
    static inline std::string mountFailure;

    LocalStorageService& storage = LocalStorageService::instance();
    BridgeDispatcher dispatcher{std::make_shared<test::FakeWebView>(), {}};
    test::TempDir outside;  // archives and the mirror's files, off the full disk
};

struct Operation {
    const char* name;
    std::function<void()> arrange;  // puts the old data in place, on a disk with room
    std::function<Said()> act;      // runs on the full disk
    // What the reply or a line must say.
    std::function<void(const Said&)> check;
};

}  // namespace

TEST_F(FullDiskTest, EveryWriteFailsCleanlyAndLeavesTheOldDataWhole) {
    test::LocalHttpServer server;
    server.on("/big.bin", [](SoupServerMessage* m, const std::string&) {
        test::LocalHttpServer::reply(m, 200, oneMebibyte, "application/octet-stream");
    });
    test::ZipBuilder().file("page.html", oneMebibyte).file("notes.txt", "new notes").writeTo(outside.path() / "big.zip");
    test::ZipBuilder().file("fresh.bin", oneMebibyte).writeTo(outside.path() / "fresh.zip");

    const fs::path sdkMirrorRoot = outside.path() / "mirror";
    fs::create_directories(sdkMirrorRoot / "sdks");
    test::ZipBuilder().file("index.html", "<html>v1</html>").file("only-in-v1.txt", "v1").writeTo(sdkMirrorRoot / "sdks/reader.zip");
    test::MirrorProcess mirror(sdkMirrorRoot);
    SdkManager manager(storage, createHttpClient(2s, 5s), SignaturePolicy{});
    const SdkDescriptor reader{"reader", "index.html", "static-sdk-assets/reader", "sdks/reader.zip", mirror.url("/")};

    const fs::path downloadTarget = disk->path() / "downloads/lesson.bin";
    const fs::path extractTarget = disk->path() / "unpacked";
    // Runs an operation and keeps its reply with the error and warning lines it logged.
    const auto listen = [](const std::function<std::optional<Json>()>& run) {
        test::LogCapture log;
        Said said;
        said.reply = run();
        said.lines = log.matching("[ERR]");
        for (const auto& line : log.matching("[WRN]")) said.lines.push_back(line);
        return said;
    };

    // A failure reply that names the full disk, logged once.
    const auto failedForWantOfSpace = [](const Said& said) {
        ASSERT_TRUE(said.reply && said.reply->is_object());
        EXPECT_EQ((*said.reply)["success"], false);
        EXPECT_NE((*said.reply)["error"].get<std::string>().find(noSpace), std::string::npos) << *said.reply;
        EXPECT_EQ(said.lines.size(), 1u);
    };
    const auto extractKeeping = [&](std::string zip) {
        return [&, zip] {
            return listen([&, zip] {
                return callWith({{"action", "EXTRACT_ZIP"},
                                 {"payload", {{"zipPath", (outside.path() / zip).string()},
                                              {"destDir", extractTarget.string()}, {"wipeDest", false}}}});
            });
        };
    };

    const std::vector<Operation> operations = {
        {.name = "SAVE of a record",
         .arrange = [&] { callWith({{"action", "SAVE"}, {"path", "projects/p1/progress"}, {"payload", {{"step", 3}}}}); },
         .act = [&] {
             return listen([&] {
                 return test::call(dispatcher, {{"action", "SAVE"}, {"path", "projects/p1/progress"},
                                                {"payload", {{"step", 4}, {"notes", oneMebibyte}}}});
             });
         },
         .check = [&](const Said& said) {
             EXPECT_FALSE(said.reply) << "SAVE replies nothing, also when it fails";
             ASSERT_EQ(said.lines.size(), 1u);
             EXPECT_TRUE(said.lines[0].starts_with("Bridge [ERR] SAVE: ")) << said.lines[0];
             EXPECT_NE(said.lines[0].find(noSpace), std::string::npos) << said.lines[0];
             const Json read = callWith({{"action", "READ"}, {"path", "projects/p1/progress"}});
             EXPECT_EQ(read["data"], Json({{"step", 3}}));
         }},
        {.name = "DOWNLOAD_TO_PATH",
         .arrange = [&] { test::writeFile(downloadTarget, "the previous lesson"); },
         .act = [&] {
             return listen([&] {
                 return callWith({{"action", "DOWNLOAD_TO_PATH"},
                                  {"payload", {{"url", server.url("/big.bin")}, {"destPath", downloadTarget.string()}}}});
             });
         },
         .check = [&](const Said& said) {
             failedForWantOfSpace(said);
             EXPECT_EQ(test::readFile(downloadTarget), "the previous lesson") << "replaced only by a whole file";
         }},
        {.name = "EXTRACT_ZIP adding a file to a directory that is kept",
         .arrange = [&] { test::writeFile(extractTarget / "notes.txt", "old notes"); },
         .act = extractKeeping("fresh.zip"),
         .check = failedForWantOfSpace},
        {.name = "EXTRACT_ZIP replacing a file in a directory that is kept",
         .arrange = [&] { test::writeFile(extractTarget / "page.html", "the old page"); },
         .act = extractKeeping("big.zip"),
         .check = failedForWantOfSpace},
        {.name = "SDK bundle unpack",
         .arrange = [&] {
             ASSERT_TRUE(test::runTask(manager.ensureSdk(reader)));
             // A new bundle whose archive is small enough to download but too big to unpack.
             test::ZipBuilder().file("index.html", "<html>v2</html>").file("big.bin", oneMebibyte).writeTo(sdkMirrorRoot / "sdks/reader.zip.new");
             fs::rename(sdkMirrorRoot / "sdks/reader.zip.new", sdkMirrorRoot / "sdks/reader.zip");
         },
         .act = [&] { return listen([&] { return std::optional(Json(test::runTask(manager.ensureSdk(reader)))); }); },
         .check = [&](const Said& said) {
             EXPECT_EQ(said.reply, Json(true)) << "the copy on disk still serves";
             ASSERT_EQ(said.lines.size(), 1u);
             EXPECT_TRUE(said.lines[0].starts_with("SdkManager [ERR] reader: ")) << said.lines[0];
             EXPECT_NE(said.lines[0].find(noSpace), std::string::npos) << said.lines[0];
             EXPECT_EQ(manager.statuses().get().at("reader"), SdkStatus::ready);
         }},
    };

    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.name);
        operation.arrange();
        const std::map<std::string, std::string> before = snapshot(disk->path());
        fill();

        const Said said = operation.act();
        unfill();

        operation.check(said);
        EXPECT_EQ(snapshot(disk->path()), before) << "every old file is whole and nothing partial is left";
    }
}
