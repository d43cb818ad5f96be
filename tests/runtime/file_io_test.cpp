// Atomic file writes and reads off the loop.
#include "app/runtime/file_io.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>

#include <gtest/gtest.h>

#include <fstream>
#include <system_error>

#include "tests/support/run_loop.h"
#include "tests/support/temp_dir.h"

using namespace brevina;
namespace fs = std::filesystem;

namespace {

// Reads raw bytes up to the end. A file that cannot be opened also gives an empty string, so an
// empty result does not prove that the file exists; namesIn shows that.
std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Hidden names are listed too, so a temporary file left behind would show. The iterator's order is
// unspecified, hence the sort.
std::vector<std::string> namesIn(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Lowers the file-size limit so that writes beyond it fail with EFBIG.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &m_previous);
        // By default SIGXFSZ ends the process. Only when it is ignored does a write beyond the
        // limit return EFBIG to the caller.
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_previous;
        // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the
        // soft one again without special rights.
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        // The limit goes back before the handler, so the signal's earlier action is not in force
        // while the low limit still applies. Both settings hold for the whole process, not just
        // this thread.
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int);
};

class FileIoTest : public ::testing::Test {
protected:
    test::TempDir dir;
};

}  // namespace

TEST_F(FileIoTest, WriteCreatesParentsReplacesAndLeavesNoTemporaryFile) {
    const fs::path path = dir.path() / "a" / "b" / "record.enc";
    test::runTask(writeFileAtomically(path, "first"));
    EXPECT_EQ(contentOf(path), "first");
    // The length is given because the text starts with a zero byte, at which the constructor
    // without a length would stop. It counts 3 control bytes, 7 for " second" and 1 for the last
    // byte.
    const std::string binary("\0\1\2 second\xff", 11);
    test::runTask(writeFileAtomically(path, binary));
    EXPECT_EQ(contentOf(path), binary);
    test::runTask(writeFileAtomically(path, ""));
    EXPECT_EQ(contentOf(path), "");
    EXPECT_EQ(namesIn(path.parent_path()), std::vector<std::string>{"record.enc"});
}

TEST_F(FileIoTest, FailedWriteKeepsTheOldContentAndRemovesItsTemporaryFile) {
    const fs::path path = dir.path() / "record.enc";
    writeFileAtomicallyNow(path, "old content");
    {
        // The limit lasts only for this block, so the checks after it run under the usual one. The
        // 100000 bytes exceed 4096, so the write fails after some data may already have reached
        // the temporary file.
        FileSizeLimit limit(4096);
        try {
            writeFileAtomicallyNow(path, std::string(100000, 'x'));
            ADD_FAILURE() << "no error";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), std::errc::file_too_large);
            // The message must name the file the caller asked for.
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos);
        }
    }
    EXPECT_EQ(contentOf(path), "old content");
    EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"record.enc"});
}

TEST_F(FileIoTest, WriteErrorsReachTheCaller) {
    fs::create_directories(dir.path() / "directory");
    std::ofstream(dir.path() / "file") << "x";
    const fs::path targets[] = {
        dir.path() / "directory",       // a directory cannot be replaced by a file
        dir.path() / "file" / "child",  // a parent that is a file
    };
    for (const fs::path& target : targets) {
        SCOPED_TRACE(target);
        EXPECT_THROW(test::runTask(writeFileAtomically(target, "bytes")), std::system_error);
    }
    // Neither failure may leave a temporary file beside its target, and the next check looks
    // inside the directory as well.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"directory", "file"}));
    EXPECT_TRUE(fs::is_empty(dir.path() / "directory"));
}

TEST_F(FileIoTest, ReadGivesContentAbsenceOrError) {
    // 3145735 bytes: large enough to need several reads with a buffer of ordinary size, and the
    // odd 7 bytes make the last one a partial read.
    const std::string large(3 * 1024 * 1024 + 7, 'L');
    writeFileAtomicallyNow(dir.path() / "large", large);
    writeFileAtomicallyNow(dir.path() / "empty", "");
    EXPECT_EQ(test::runTask(readFileIfExists(dir.path() / "large")), large);
    // An empty file gives an empty string, which is distinct from the nullopt of a missing one.
    EXPECT_EQ(test::runTask(readFileIfExists(dir.path() / "empty")), "");
    EXPECT_EQ(test::runTask(readFileIfExists(dir.path() / "missing")), std::nullopt);
    // A path that runs through a regular file cannot exist, so it counts as absent and not as an
    // error.
    EXPECT_EQ(test::runTask(readFileIfExists(dir.path() / "large" / "below-a-file")), std::nullopt);
    // A directory does exist, so nullopt would be wrong, but it has no content to give: this is
    // the error case.
    EXPECT_THROW(test::runTask(readFileIfExists(dir.path())), std::system_error);
}

TEST_F(FileIoTest, OnlyTheTemporaryFilesOfInterruptedWritesAreRemoved) {
    // The flag says whether the clean-up is expected to remove the file.
    const std::vector<std::pair<std::string, bool>> files = {
        {".record.json.tmp-a1B2c3", true},
        {"project/nested/.progress.tmp-Zz9yX8", true},
        {"record.json", false},
        {".hidden", false},
        {".record.json.tmp-short", false},  // not the six characters a write adds
        {"record.tmp-a1B2c3", false},       // not hidden: not one of ours
        {".tmp-a1B2c3", false},
    };
    for (const auto& [name, _] : files) {
        fs::create_directories((dir.path() / name).parent_path());
        std::ofstream(dir.path() / name) << "x";
    }
    fs::create_directories(dir.path() / ".folder.tmp-a1B2c3");  // a directory is never removed

    // Two of the seven files. The nested one shows that subdirectories are searched, and the
    // directory with a matching name is not counted.
    EXPECT_EQ(removeInterruptedWritesNow(dir.path()), 2u);

    for (const auto& [name, removed] : files) EXPECT_EQ(fs::exists(dir.path() / name), !removed) << name;
    EXPECT_TRUE(fs::is_directory(dir.path() / ".folder.tmp-a1B2c3"));
    // A root that does not exist means nothing to remove, not an error.
    EXPECT_EQ(removeInterruptedWritesNow(dir.path() / "missing"), 0u);
}

// Every name the system allows can be written: the temporary name beside it is
// cut to fit, and still recognised as one of ours if a write is interrupted.
TEST_F(FileIoTest, NamesUpToTheSystemLimitAreWrittenAndLongerOnesFail) {
    // A temporary name adds 12 characters: a leading dot, ".tmp-" and six more. So 243 just fits
    // (255), while 244 would reach 256 and is the first that must be cut.
    for (std::size_t length : {200u, 243u, 244u, 251u, 255u}) {
        SCOPED_TRACE(length);
        const fs::path path = dir.path() / std::string(length, 'k');
        writeFileAtomicallyNow(path, "content");
        EXPECT_EQ(contentOf(path), "content");
        EXPECT_LE(temporaryPathPattern(path).filename().string().size(), 255u);
    }
    EXPECT_THROW(writeFileAtomicallyNow(dir.path() / std::string(256, 'k'), "content"), std::system_error);
    // One file for each of the five lengths, and nothing from the failed sixth write.
    EXPECT_EQ(namesIn(dir.path()).size(), 5u) << "no temporary file is left";

    // Creates a file under the pattern itself, as if a write had broken off. The count of 1 also
    // shows that the five finished files are left alone.
    const fs::path interrupted = temporaryPathPattern(dir.path() / std::string(255, 'k'));
    std::ofstream(interrupted) << "x";
    EXPECT_EQ(removeInterruptedWritesNow(dir.path()), 1u);
}

TEST_F(FileIoTest, PrivateFilesAreOwnerOnlyAndTheLearnersFilesFollowTheUmask) {
    // umask can be read only by setting it, so it is set to 0 and put back at once. With a mask of
    // 022 the expected mode is 0666 & ~022 = 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(usualFileMode(), 0666 & ~mask);

    writeFileAtomicallyNow(dir.path() / "record", "x");
    test::runTask(writeFileAtomically(dir.path() / "learner.pdf", "x", usualFileMode()));
    // The word struct is needed because stat is also the name of the function called below.
    struct stat record {}, learner {};
    ASSERT_EQ(::stat((dir.path() / "record").c_str(), &record), 0);
    ASSERT_EQ(::stat((dir.path() / "learner.pdf").c_str(), &learner), 0);
    // The mask 0777 drops the file-type bits, which st_mode holds as well. This file was written
    // without a mode argument, so 0600 is the default.
    EXPECT_EQ(record.st_mode & 0777, 0600u);
    EXPECT_EQ(learner.st_mode & 0777, usualFileMode());
}
