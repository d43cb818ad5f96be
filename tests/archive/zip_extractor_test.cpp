// Safe ZIP extraction: what is written, what is skipped, and what fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "app/archive/zip_extractor.h"
#include "tests/support/run_loop.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/tools/zip_builder.h"

using namespace brevina;
namespace fs = std::filesystem;
using test::ZipBuilder;

namespace {

// Every path below `root`, relative and sorted, directories ending in "/".
std::vector<std::string> listTree(const fs::path& root) {
    std::vector<std::string> paths;
    // The iterator does not descend into symlinked directories, but it does list the links
    // themselves, so a link that got extracted would show up in the result.
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::string relative = fs::relative(entry.path(), root).generic_string();
        if (entry.is_directory()) relative += "/";
        paths.push_back(relative);
    }
    // Directory iteration has no specified order; sorting lets callers compare against a fixed
    // list.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The same seed gives the same bytes on every run. Such bytes hardly compress, so an archive made
// from them is about as large as its content, even when deflated.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

// The archive and the destination are siblings in a directory of the test's own, so an entry that
// climbs one level out of "out" lands in the temporary directory, where a test can look for it.
class ZipExtractorTest : public ::testing::Test {
protected:
    fs::path archive() const { return temp.path() / "archive.zip"; }
    fs::path destination() const { return temp.path() / "out"; }

    test::TempDir temp;
};

}  // namespace

// Safe and unsafe names share one archive, so this also shows that an unsafe entry is skipped
// without ending the extraction of the others.
TEST_F(ZipExtractorTest, WritesSafeEntriesAndSkipsThoseThatCouldEscape) {
    struct Case {
        const char* name;
        enum { file, directory, symlink } kind;
        const char* expectedPath;  // nullptr: not written
    };
    const Case cases[] = {
        {"top.txt", Case::file, "top.txt"},
        {"dir/nested/deep.txt", Case::file, "dir/nested/deep.txt"},
        {"./dot.txt", Case::file, "dot.txt"},
        {"double//slash.txt", Case::file, "double/slash.txt"},
        {"inner/../resolved.txt", Case::file, "resolved.txt"},
        {"empty-dir/", Case::directory, "empty-dir/"},
        {"../escape.txt", Case::file, nullptr},
        {"dir/../../escape2.txt", Case::file, nullptr},
        {"/absolute.txt", Case::file, nullptr},
        {"link", Case::symlink, nullptr},
        {"dir/link-to-etc", Case::symlink, nullptr},
    };
    ZipBuilder builder;
    for (const auto& c : cases) {
        if (c.kind == Case::file) builder.file(c.name, std::string("content of ") + c.name);
        if (c.kind == Case::directory) builder.directory(c.name);
        if (c.kind == Case::symlink) builder.symlink(c.name, "/etc");
    }
    builder.writeTo(archive());

    const ZipExtractResult result = test::runTask(extractZipArchive(archive(), destination()));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Entries without an expected path are covered by the comparison of the whole tree below.
        if (!c.expectedPath) continue;
        const fs::path written = destination() / c.expectedPath;
        if (c.kind == Case::directory) {
            EXPECT_TRUE(fs::is_directory(written));
        } else {
            // symlink_status does not follow links, so a link to a regular file would not pass as
            // one.
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(written)));
            EXPECT_EQ(test::readFile(written), std::string("content of ") + c.name);
        }
    }
    // An exact list also catches extra output. "inner/" is absent although an entry names it:
    // "inner/../resolved.txt" yields only the resolved file.
    EXPECT_EQ(listTree(destination()),
              (std::vector<std::string>{"dir/", "dir/nested/", "dir/nested/deep.txt", "dot.txt", "double/",
                                        "double/slash.txt", "empty-dir/", "resolved.txt", "top.txt"}));
    // Both climbing names end one level above the destination: "dir/../../escape2.txt" goes down
    // one and up two.
    EXPECT_FALSE(fs::exists(temp.path() / "escape.txt"));
    EXPECT_FALSE(fs::exists(temp.path() / "escape2.txt"));
    EXPECT_EQ(result.filesWritten, 5u);
    // Only the archive's own directory entry counts; "dir/", "dir/nested/" and "double/", made as
    // parents of files, do not.
    EXPECT_EQ(result.directoriesCreated, 1u);
    EXPECT_EQ(result.skippedAbsolute, 1u);
    EXPECT_EQ(result.skippedClimbing, 2u);
    EXPECT_EQ(result.skippedSymlinks, 2u);
    EXPECT_EQ(result.skipped(), 5u);
}

TEST_F(ZipExtractorTest, ContentSurvivesCompressionStorageAndChunking) {
    struct Case {
        std::string name;
        std::string content;
        ZipBuilder::Compression compression;
    };
    // The cases cover no content, highly compressible content, content that hardly compresses, and
    // storage without compression. With the 4096-byte chunks used below, 700,001 bytes make 170
    // full chunks and a last one of 3,681.
    const std::vector<Case> cases = {
        {"empty.txt", "", ZipBuilder::Compression::deflate},
        {"text.txt", std::string(3'000'000, 'a') + "tail", ZipBuilder::Compression::deflate},
        {"random.bin", randomBytes(1'500'000, 7), ZipBuilder::Compression::deflate},
        {"stored.bin", randomBytes(700'001, 9), ZipBuilder::Compression::store},
    };
    ZipBuilder builder;
    std::uint64_t totalBytes = 0;
    for (const auto& c : cases) {
        builder.file(c.name, c.content, c.compression);
        totalBytes += c.content.size();
    }
    builder.writeTo(archive());

    // A small chunk makes every non-empty entry take several reads and writes.
    const ZipExtractResult result =
        test::runTask(extractZipArchive(archive(), destination(), ZipExtractOptions{.chunkSize = 4096}));

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of content.
        EXPECT_TRUE(test::readFile(destination() / c.name) == c.content);
    }
    EXPECT_EQ(result.filesWritten, cases.size());
    // The count is of uncompressed bytes, here 5,200,005, whatever size the entries have in the
    // archive.
    EXPECT_EQ(result.bytesWritten, totalBytes);
}

TEST_F(ZipExtractorTest, ReplacesAFileThatIsAlreadyThere) {
    fs::create_directories(destination());
    // The old text is longer than the new one, so writing over it without truncating would leave
    // its tail behind. The temporary stream closes at the end of the statement, before extraction
    // starts.
    std::ofstream(destination() / "page.html") << "an older and much longer page than the new one";
    ZipBuilder().file("page.html", "new").writeTo(archive());

    test::runTask(extractZipArchive(archive(), destination()));

    EXPECT_EQ(test::readFile(destination() / "page.html"), "new");
}

TEST_F(ZipExtractorTest, FailsOnArchivesThatCannotBeRead) {
    struct Case {
        const char* label;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Case> cases = {
        {"not an archive", [](const fs::path& p) { std::ofstream(p) << "<html>not a zip</html>"; }},
        {"missing file", [](const fs::path&) {}},
        {"damaged entry data",
         [](const fs::path& p) {
             // Stored without compression, the marker appears literally in the archive and can be
             // found there; changing one byte of it leaves the archive's structure intact.
             const std::string marker = "0123456789abcdef-marker-0123456789abcdef";
             ZipBuilder().file("data.txt", marker, ZipBuilder::Compression::store).writeTo(p);
             std::string bytes = test::readFile(p);
             bytes[bytes.find(marker) + 5] ^= 0x55;  // the stored CRC no longer matches
             std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
         }},
        {"truncated archive",
         [](const fs::path& p) {
             // The content must be hard to compress: the archive then exceeds 200,000 bytes, and
             // the cut to 100,000 falls inside the entry's data and drops the central directory at
             // the end.
             ZipBuilder().file("big.bin", randomBytes(200'000, 3)).writeTo(p);
             fs::resize_file(p, 100'000);
         }},
        {"a file where a directory must go",
         [](const fs::path& p) { ZipBuilder().file("a", "file").file("a/b.txt", "below a file").writeTo(p); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Without this, "missing file" would find the archive of the case before it and fail for
        // that one's reason.
        fs::remove(archive());
        fs::remove_all(destination());
        c.make(archive());
        EXPECT_THROW(test::runTask(extractZipArchive(archive(), destination())), ZipExtractError);
    }
}

TEST_F(ZipExtractorTest, StopsAtItsLimitsInsteadOfFillingTheDisk) {
    struct Case {
        const char* label;
        ZipBuilder archive;
        ZipExtractOptions limits;
        bool refused;
    };
    const std::string megabyteOfZeros(1 << 20, '\0');  // deflates about a thousand times
    // The first case sits exactly on two limits, 2 entries and 1 + 5000 = 5001 bytes, so reaching
    // a limit is allowed and only passing it is refused. In "too many bytes" each file fits alone,
    // and only the sum of 6000 exceeds 5000.
    const std::vector<Case> cases = {
        {"within every limit", ZipBuilder().file("a.txt", "a").file("b.txt", randomBytes(5000, 1)),
         {.maxEntries = 2, .maxTotalBytes = 5001, .maxRatio = 2}, false},
        {"too many entries", ZipBuilder().file("a.txt", "a").file("b.txt", "b").file("c.txt", "c"),
         {.maxEntries = 2}, true},
        {"too many bytes", ZipBuilder().file("a.bin", randomBytes(3000, 2)).file("b.bin", randomBytes(3000, 3)),
         {.maxTotalBytes = 5000}, true},
        {"a bomb: too high a ratio", ZipBuilder().file("zeros.bin", megabyteOfZeros), {.maxRatio = 100}, true},
        {"no limits", ZipBuilder().file("zeros.bin", megabyteOfZeros), {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove(archive());
        fs::remove_all(destination());
        c.archive.writeTo(archive());
        if (c.refused) {
            EXPECT_THROW(extractZipArchiveNow(archive(), destination(), c.limits), ZipExtractError);
            std::uint64_t written = 0;
            // Iterating a missing directory throws, so this also needs a refused run to have
            // created the destination.
            for (const auto& entry : fs::recursive_directory_iterator(destination()))
                if (entry.is_regular_file()) written += entry.file_size();
            // The ratio is taken against the size of the archive file: at a ratio of 100, an
            // archive of 1,200 bytes would allow 120,000. The larger of the two allowances is the
            // bound.
            EXPECT_LE(written, std::max<std::uint64_t>(c.limits.maxTotalBytes, fs::file_size(archive()) * c.limits.maxRatio))
                << "nothing past the limit reached the disk";
        } else {
            EXPECT_NO_THROW(extractZipArchiveNow(archive(), destination(), c.limits));
        }
    }
}
