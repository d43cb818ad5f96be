// Updates over slow and broken links, against real mirrors: the mirror tool
// and Debian's nginx. A new archive is assembled from the kept one and byte
// ranges of the new one; a cut download resumes within a start and across a
// restart; anything unexpected falls back to a full download. Every case ends
// with the new bundle installed under a verified digest, and the bytes the
// mirror sent are held against what was needed.
#include <algorithm>
#include <map>

#include "app/sdk/zip_delta_plan.h"
#include "app/storage/hex.h"
#include "app/storage/sha256.h"
#include "tests/sdk/sdk_manager_fixture.h"
#include "tests/support/nginx_mirror.h"
#include "tests/support/run_program.h"

using namespace brevina;
using namespace brevina::test;

namespace {

using Files = std::map<std::string, std::string>;

// Bytes that do not compress, so that sizes on the wire are sizes on disk.
std::string noise(unsigned seed, std::size_t size) {
    std::string text(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (char& c : text) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    return text;
}

Files course(const std::string& version) {
    Files files{{"index.html", "<html>" + version + "</html>"}};
    for (unsigned i = 0; i < 40; ++i) files["media/clip" + std::to_string(i) + ".bin"] = noise(i, 8 * 1024);
    return files;
}

// A bundle whose directory is larger than one 64 KiB read: many long names.
Files manyNames(const std::string& version) {
    Files files{{"index.html", "<html>" + version + "</html>"}};
    for (unsigned i = 0; i < 1200; ++i)
        files["lessons/a-rather-long-directory-name-for-lesson-pages/page-" + std::to_string(i) + ".txt"] =
            "page " + std::to_string(i);
    return files;
}

std::string joined(const LogCapture& log) {
    std::string text;
    for (const auto& line : log.lines()) text += line + "\n";
    return text;
}

enum class Packer { bundleTool, libzipReversed };

struct Change {
    const char* label;
    std::function<Files()> before;
    std::function<Files(Files)> change;
    Packer packer = Packer::bundleTool;
};

const std::vector<Change> changes = {
    {"one file changed", [] { return course("v1"); },
     [](Files f) {
         f["media/clip7.bin"] = noise(99, 8 * 1024);
         f["index.html"] = "<html>v2</html>";
         return f;
     }},
    {"one file added", [] { return course("v1"); },
     [](Files f) {
         f["media/extra.bin"] = noise(77, 5000);
         return f;
     }},
    {"one file removed", [] { return course("v1"); },
     [](Files f) {
         f.erase("media/clip3.bin");
         return f;
     }},
    {"one file renamed", [] { return course("v1"); },
     [](Files f) {
         f["media/renamed.bin"] = f["media/clip5.bin"];
         f.erase("media/clip5.bin");
         return f;
     }},
    {"every file changed", [] { return course("v1"); },
     [](Files f) {
         unsigned i = 500;
         for (auto& [name, content] : f) content = noise(++i, content.size());
         return f;
     }},
    {"archive made by another tool, other order", [] { return course("v1"); },
     [](Files f) {
         f["media/clip20.bin"] = noise(1234, 8 * 1024);
         return f;
     },
     Packer::libzipReversed},
    {"directory larger than one range read", [] { return manyNames("v1"); },
     [](Files f) {
         f["lessons/a-rather-long-directory-name-for-lesson-pages/page-600.txt"] = "changed page";
         return f;
     }},
};

class DeltaUpdateTest : public SdkManagerTest {
protected:
    // Packs `files` and puts the archive on the mirrors' directory in one
    // step, with a modification time of its own (nginx's ETag is made of the
    // time and the size).
    std::string publishFiles(const Files& files, Packer packer = Packer::bundleTool) {
        const fs::path source = work.path() / ("source-" + std::to_string(++published));
        for (const auto& [name, content] : files) writeFileMaking(source / name, content);
        const fs::path archive = mirrorRoot.path() / "sdks" / "reader.zip.new";
        fs::create_directories(archive.parent_path());
        if (packer == Packer::bundleTool) {
            const ProgramResult packed = runProgram(
                {(fs::path(BREVINA_BINARY_DIR) / "tools/bundle/brevina-bundle").string(), "pack", source.string(), "-o",
                 archive.string()});
            EXPECT_EQ(packed.status, 0) << packed.err;
        } else {
            ZipBuilder builder;
            builder.modifiedAt(1700000000);
            for (auto it = files.rbegin(); it != files.rend(); ++it) builder.file(it->first, it->second);
            builder.writeTo(archive);
        }
        fs::last_write_time(archive, fs::file_time_type::clock::now() + std::chrono::hours(published));
        const fs::path target = mirrorRoot.path() / "sdks" / "reader.zip";
        fs::rename(archive, target);
        return test::readFile(target);
    }

    static void writeFileMaking(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        test::writeFile(path, content);
    }

    // The reader whose archive must have the digest of `archive`.
    SdkDescriptor readerAt(const std::string& cdn, const std::string& archive) const {
        SdkDescriptor sdk = reader(cdn);
        Sha256 hasher;
        hasher.update(archive);
        sdk.sha256 = encodeHex(hasher.finish());
        return sdk;
    }

    void expectInstalled(const Files& files) {
        std::size_t seen = 0;
        for (const auto& entry : fs::recursive_directory_iterator(readerDir())) {
            if (!entry.is_regular_file()) continue;
            const std::string name = entry.path().lexically_relative(readerDir()).string();
            const auto it = files.find(name);
            ASSERT_NE(it, files.end()) << "unexpected file " << name;
            EXPECT_EQ(test::readFile(entry.path()), it->second) << name;
            ++seen;
        }
        EXPECT_EQ(seen, files.size());
    }

    // What a delta needs at least: the new archive's records that the kept one
    // lacks, its directory and end record.
    static std::int64_t neededBytes(const std::string& kept, const std::string& incoming) {
        const ZipLayout before = readZipLayout(kept), after = readZipLayout(incoming);
        std::int64_t needed = static_cast<std::int64_t>(incoming.size() - after.end.directoryOffset);
        for (const auto& entry : after.entries) {
            const bool same = std::any_of(before.entries.begin(), before.entries.end(), [&](const auto& old) {
                return old.name == entry.name && old.crc32 == entry.crc32 && old.compressedSize == entry.compressedSize;
            });
            if (!same) needed += static_cast<std::int64_t>(30 + entry.name.size() + entry.compressedSize);
        }
        return needed;
    }

    test::TempDir work;
    int published = 0;
};

}  // namespace

// Each change, through the mirror tool and through nginx: the new bundle is
// installed from the kept archive plus ranges, and the mirror sent little more
// than the changed records and the directory (the first read from the end is
// 64 KiB, so a small directory brings some records along).
TEST_F(DeltaUpdateTest, UpdatesFromRangesOnBothMirrors) {
    NginxMirror nginx(mirrorRoot.path());
    for (const bool viaNginx : {false, true}) {
        for (const auto& change : changes) {
            SCOPED_TRACE(std::string(change.label) + (viaNginx ? " via nginx" : " via the mirror tool"));
            const std::string cdn = viaNginx ? nginx.url("/") : mirror->url("/");
            forgetReader();
            const Files v1 = change.before();
            const std::string kept = publishFiles(v1, change.packer);
            ASSERT_TRUE(ensure(readerAt(cdn, kept)));
            ASSERT_TRUE(fs::exists(internalDir() / "archive.zip")) << "the installed archive is kept";

            const Files v2 = change.change(v1);
            const std::string incoming = publishFiles(v2, change.packer);
            mirror->clearRequests();
            nginx.clearLog();
            LogCapture log;
            ASSERT_TRUE(ensure(readerAt(cdn, incoming)));
            expectInstalled(v2);
            EXPECT_TRUE(!log.matching("from byte ranges").empty()) << joined(log);
            EXPECT_TRUE(log.matching("[WRN]").empty()) << joined(log);

            const std::int64_t sent = viaNginx ? nginx.bytesSent() : mirror->bytesSent();
            const std::int64_t needed = neededBytes(kept, incoming);
            EXPECT_GE(sent, needed);
            EXPECT_LE(sent, needed + 64 * 1024) << "needed " << needed;
            EXPECT_EQ(test::readFile(internalDir() / "archive.zip"), incoming) << "the new archive is kept";
        }
    }
}

// A delta that cannot be trusted falls back to the whole archive, with one
// warn line saying why, and still installs the right bundle.
TEST_F(DeltaUpdateTest, FallsBackToAFullDownload) {
    struct Case {
        const char* label;
        std::string control;  // the mirror tool's settings during the update
        bool damageKept;      // the kept archive's bytes are changed on disk
        std::string why;
    };
    const std::vector<Case> cases = {
        {"mirror without ranges", "ranges=off", false, "answered 200 where a range was asked"},
        {"ETag changes between the directory and the entries", "retag-after=1", false, "ETag changed"},
        {"assembled archive with the wrong digest", "", true, "was refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        mirror->configure("ranges=on&retag-after=0");
        forgetReader();
        const std::string kept = publishFiles(course("v1"));
        ASSERT_TRUE(ensure(readerAt(mirror->url("/"), kept)));
        if (c.damageKept) {
            std::string bytes = test::readFile(internalDir() / "archive.zip");
            bytes[bytes.size() / 2] ^= 0x5A;  // inside an entry that stays the same
            test::writeFile(internalDir() / "archive.zip", bytes);
        }
        Files v2 = course("v1");
        v2["media/clip30.bin"] = noise(4321, 8 * 1024);
        const std::string incoming = publishFiles(v2);
        if (!c.control.empty()) mirror->configure(c.control);
        mirror->clearRequests();
        LogCapture log;
        ASSERT_TRUE(ensure(readerAt(mirror->url("/"), incoming)));
        expectInstalled(v2);
        EXPECT_EQ(log.matching("did not work").size(), 1u) << joined(log);
        EXPECT_TRUE(!log.matching(c.why).empty()) << joined(log);
        EXPECT_EQ(test::readFile(internalDir() / "archive.zip"), incoming);
    }
}

// A cut full download goes on from the byte where it was cut, within the
// same start: the mirror sends the archive once in all.
TEST_F(DeltaUpdateTest, ResumesACutDownloadWithinAStart) {
    const std::string archive = publishFiles(course("v1"));
    for (const double at : {0.1, 0.5, 0.9}) {
        SCOPED_TRACE(at);
        uninstall();
        publishFiles(course("v1"));
        const auto offset = static_cast<std::int64_t>(static_cast<double>(archive.size()) * at);
        mirror->configure("mode=cut&cut=" + std::to_string(offset));
        mirror->clearRequests();
        LogCapture log;
        ASSERT_TRUE(ensure(readerAt(mirror->url("/"), archive)));
        expectInstalled(course("v1"));
        EXPECT_EQ(mirror->bytesSent(), static_cast<std::int64_t>(archive.size()));
        EXPECT_TRUE(!log.matching("took 2 transfers").empty()) << joined(log);
        const Json requests = mirror->requests();
        ASSERT_GE(requests.size(), 2u);
        EXPECT_EQ(requests.back()["range"], "bytes=" + std::to_string(offset) + "-");
        mirror->setMode("normal");
    }
}

// A download cut and not resumed in that start (the link stayed down) keeps
// its partial file; the next start resumes it.
TEST_F(DeltaUpdateTest, ResumesACutDownloadAfterARestart) {
    uninstall();
    const std::string archive = publishFiles(course("v1"));
    const std::int64_t offset = static_cast<std::int64_t>(archive.size()) * 6 / 10;
    mirror->configure("mode=cut&cut=" + std::to_string(offset) + "&then=down");
    mirror->clearRequests();
    EXPECT_FALSE(ensure(readerAt(mirror->url("/"), archive)));
    EXPECT_EQ(fs::file_size(internalDir() / "partial.zip"), static_cast<std::uintmax_t>(offset));

    // The next start: a new manager on the same support directory.
    mirror->setMode("normal");
    SdkManager restarted{storage, createHttpClient(2s, 5s), SignaturePolicy{}};
    ASSERT_TRUE(test::runTask(restarted.ensureSdk(readerAt(mirror->url("/"), archive))));
    expectInstalled(course("v1"));
    EXPECT_EQ(mirror->bytesSent(), static_cast<std::int64_t>(archive.size()));
    EXPECT_FALSE(fs::exists(internalDir() / "partial.zip"));
    EXPECT_FALSE(fs::exists(internalDir() / "partial.zip.resume"));
}
