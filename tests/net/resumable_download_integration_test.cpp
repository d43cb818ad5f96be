// Resumable downloads against the real mirror tool over loopback: cuts at
// several offsets, answers that start over, and what stays on disk when the
// download still fails.
#include "app/net/resumable_download.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/storage/sha256.h"
#include "tests/support/run_loop.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"
#include "tests/tools/mirror_process.h"

using namespace brevina;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Serves a patterned file of 3 MiB and 17 bytes from a mirror process and downloads it while the
// mirror cuts transfers, withholds its ETag, ignores ranges or goes down. A test pass clears the
// partial file, sets the mirror's behaviour through configure and calls download, which runs the
// task to its end. It then compares the result, the file and record on disk and, for cuts, the
// mirror's own request log. The mirror and the work directory are shared by the passes of one
// test, so each pass has to set up its starting state again.
std::string body(std::size_t size) {
    std::string text(size, '\0');
    // Byte 7, for example, is (917 + 1) & 0xFF = 150. The pattern repeats every 896 bytes, so a
    // resumed part written at a wrong offset changes the content unless the shift is a multiple of
    // 896.
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>((i * 131 + i / 7) & 0xFF);
    return text;
}

std::string digestOf(const std::string& bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

class ResumableDownloadTest : public ::testing::Test {
protected:
    // Members are initialised before this body runs, so content and root are ready. The file is in
    // place before the mirror starts.
    ResumableDownloadTest() {
        fs::create_directories(root.path() / "files");
        test::writeFile(root.path() / "files/course.bin", content);
        mirror.emplace(root.path());
    }

    // Blocks until the download ends, so the progress pointer captured by the callback stays valid
    // throughout. An HttpError passes through to the caller.
    ResumableDownload download(ResumePolicy policy, std::vector<std::int64_t>* progress = nullptr) {
        HttpRequest request{.url = mirror->url("/files/course.bin")};
        auto onProgress = [progress](std::int64_t received, std::int64_t) {
            if (progress) progress->push_back(received);
        };
        return test::runTask(downloadResumably(*client, std::move(request), partial(), policy, onProgress));
    }
    fs::path partial() const { return work.path() / "course.part"; }
    // HEAD yields the tag without moving the file's bytes; a missing header gives an empty string.
    std::string currentTag() {
        HttpRequest head{.method = "HEAD", .url = mirror->url("/files/course.bin"), .responseType = ResponseType::text};
        return test::runTask(client->send(std::move(head))).header("etag").value_or("");
    }

    const std::string content = body(3 * 1024 * 1024 + 17);
    test::TempDir root;
    test::TempDir work;
    // Optional because it starts in the constructor body. Declared after root, it is destroyed
    // first, while the served directory still exists.
    std::optional<test::MirrorProcess> mirror;
    std::unique_ptr<HttpClient> client = createHttpClient(2s, 2s);
    ResumePolicy quick{.tries = 3, .firstPause = 20ms};
};

}  // namespace

TEST_F(ResumableDownloadTest, ACutTransferGoesOnFromWhereItWasCut) {
    // The cuts leave one byte, a middle part, and all but the last byte, where the resumed answer
    // carries a single byte.
    for (const std::int64_t cut : {std::int64_t{1}, std::int64_t{1000000}, static_cast<std::int64_t>(content.size()) - 1}) {
        SCOPED_TRACE(cut);
        fs::remove(partial());
        mirror->configure("mode=cut&cut=" + std::to_string(cut));
        mirror->clearRequests();
        std::vector<std::int64_t> progress;
        const ResumableDownload result = download(quick, &progress);
        EXPECT_TRUE(result.whole);
        EXPECT_EQ(result.transfers, 2);
        EXPECT_EQ(result.received, static_cast<std::int64_t>(content.size()));
        EXPECT_EQ(result.sha256, digestOf(content)) << "the digest covers the part kept on disk";
        EXPECT_EQ(test::readFile(partial()), content);
        // The sum over both transfers equals the file size, so nothing already on disk was sent
        // again.
        EXPECT_EQ(mirror->bytesSent(), static_cast<std::int64_t>(content.size()));
        ASSERT_FALSE(progress.empty());
        // The counts include the part kept from the first transfer, so they must not fall back
        // when the second one starts.
        EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
        EXPECT_EQ(progress.back(), static_cast<std::int64_t>(content.size()));
        const Json requests = mirror->requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1]["range"], "bytes=" + std::to_string(cut) + "-");
        EXPECT_EQ(requests[1]["status"], 206);
        // The record only serves a later resume, so a whole download leaves none behind.
        EXPECT_FALSE(fs::exists(resumeRecordPath(partial())));
    }
}

TEST_F(ResumableDownloadTest, AnswersThatCannotBeResumedStartOver) {
    const auto cut = static_cast<std::int64_t>(content.size() / 2);
    struct Case {
        const char* label;
        std::string control;
        std::string heldTag;  // a partial file and record left by an earlier start, when not empty
        std::int64_t received;
        int transfers;
    };
    // Without an ETag the first half is thrown away: 1572872 bytes before the cut plus 3145745 for
    // the full second transfer make 4718617 received. The other two cases need one transfer,
    // because the whole file arrives in the first answer.
    const std::vector<Case> cases = {
        {"no ETag: every try starts from the first byte", "etag=off&mode=cut&then=normal&cut=" + std::to_string(cut), "",
         cut + static_cast<std::int64_t>(content.size()), 2},
        {"a partial file of a file since replaced", "", "\"an-older-version\"",
         static_cast<std::int64_t>(content.size()), 1},
        {"a mirror that ignores ranges", "ranges=off", "", static_cast<std::int64_t>(content.size()), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The baseline comes first and the case's settings go on top, so etag=off from the first
        // case does not reach the next one.
        mirror->configure("mode=normal&etag=on&ranges=on&then=cut");
        if (!c.control.empty()) mirror->configure(c.control);
        fs::remove(partial());
        if (!c.heldTag.empty() || c.control == "ranges=off") {
            // Ignoring ranges shows only under the current tag.
            const std::string tag = c.heldTag.empty() ? currentTag() : c.heldTag;
            // These bytes differ from the start of the real content, so keeping any of them would
            // break the digest and the file comparison.
            test::writeFile(partial(), std::string(1000, 'x'));
            test::writeFile(resumeRecordPath(partial()),
                            Json{{"url", mirror->url("/files/course.bin")}, {"etag", tag}}.dump());
        }
        mirror->clearRequests();
        const ResumableDownload result = download(quick);
        EXPECT_EQ(result.received, c.received);
        EXPECT_EQ(result.transfers, c.transfers);
        EXPECT_EQ(result.sha256, digestOf(content));
        EXPECT_EQ(test::readFile(partial()), content);
    }
}

TEST_F(ResumableDownloadTest, AFailureKeepsThePartialFileOnlyWhenAskedTo) {
    const auto cut = static_cast<std::int64_t>(content.size() / 3);
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        fs::remove(partial());
        // The first transfer stops at byte 1048581 and the mirror then stays down, so the
        // remaining tries cannot finish the file.
        mirror->configure("mode=cut&then=down&cut=" + std::to_string(cut));
        ResumePolicy policy = quick;
        policy.keepPartial = keep;
        EXPECT_THROW(download(policy), HttpError);
        EXPECT_EQ(fs::exists(partial()), keep);
        EXPECT_EQ(fs::exists(resumeRecordPath(partial())), keep);
        // Checked only when the file is kept, since file_size throws for a missing file.
        if (keep) EXPECT_EQ(fs::file_size(partial()), static_cast<std::uintmax_t>(cut));
    }
}
