// brevina-logs, the real tool, on log directories written with the
// application's own crypto service and log file sink: day and file order, the
// day range, a file that does not decrypt, following new lines, bad input.
#include <gtest/gtest.h>

#include <ctime>

#include "app/storage/crypto_service.h"
#include "app/storage/log_file_sink.h"
#include "tests/e2e/e2e_harness.h"
#include "tests/support/run_loop.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

using namespace brevina;
using namespace std::chrono_literals;
using test::linesOf;
using test::runProgram;
namespace fs = std::filesystem;

namespace {

// BREVINA_BINARY_DIR is fixed when the tests are compiled, so the tool has to be built under that
// directory before they run.
const std::string tool = std::string(BREVINA_BINARY_DIR) + "/tools/logs/brevina-logs";

// Each test gets its own temporary directory and an initialised crypto service. Day files go under
// support/, inside the directory the sink itself uses, while the tool is given only support/ and
// has to find the log directory below it.
class LogsToolTest : public ::testing::Test {
protected:
    // Runs before the test body, so writeLogFile never encrypts with a service that has not been
    // initialised.
    void SetUp() override { crypto.initNow(); }

    fs::path logDirectory() const { return dir.path() / "support" / LogFileSink::directoryName; }
    // Writes a day file as the sink does: the whole text, encrypted.
    void writeLogFile(const std::string& day, int index, const std::string& text, const CryptoService& with) {
        // The index ends up in the file name: day 261214 with index 2 becomes 261214/a2.bin, the
        // name the error messages are compared with below.
        writeFileAtomicallyNow(logfiles::logFileOf(logDirectory() / day, index), with.encryptTextNow(text));
    }
    void writeLogFile(const std::string& day, int index, const std::string& text) {
        writeLogFile(day, index, text, crypto);
    }
    // Puts the tool and --dir in front of the caller's arguments, so logs({"--since", "261214"})
    // runs brevina-logs --dir <temp>/support --since 261214. The argument list is taken by value
    // because it is changed here.
    test::ProgramResult logs(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {tool, "--dir", (dir.path() / "support").string()});
        return runProgram(arguments);
    }

    test::TempDir dir;
    CryptoService crypto;  // the build's seed, like the program's
};

// The files are written in the wrong order on purpose, the later day first and the highest index
// first. Indexes 2 and 10 tell number order from text order, since a10.bin would sort before
// a2.bin as text.
TEST_F(LogsToolTest, PrintsDaysInDateOrderAndFilesInIndexOrder) {
    writeLogFile("261215", 1, "09:00:00.000 App [INF] fifteenth\n");
    writeLogFile("261214", 10, "23:00:00.000 App [INF] tenth file\n");
    writeLogFile("261214", 2, "12:00:00.000 App [INF] second file\n");
    writeLogFile("261214", 1, "08:00:00.000 App [INF] first\n08:00:01.000 App [WRN] first again\n");
    // Not log files: another directory, the writer's temporary file, a stray name.
    test::writeFile(logDirectory() / "notes" / "a1.bin", "plain");
    test::writeFile(logDirectory() / "261214" / ".a3.bin.tmp-Ab12Cd", "partial");
    // The sink's name for index 3 is a3.bin, so the leading zero alone makes this a stray.
    test::writeFile(logDirectory() / "261214" / "a03.bin", "stray");

    const auto result = logs({});
    EXPECT_EQ(result.status, 0) << result.err;
    // The three strays hold plain text, so reading one as a log would leave a "cannot decrypt"
    // line here and a status of 1.
    EXPECT_EQ(result.err, "");
    // The files hold only times. The tool puts the date in front of every line, taken from the day
    // directory: 261214 becomes 2026-12-14.
    EXPECT_EQ(linesOf(result.out), (std::vector<std::string>{
                                       "2026-12-14 08:00:00.000 App [INF] first",
                                       "2026-12-14 08:00:01.000 App [WRN] first again",
                                       "2026-12-14 12:00:00.000 App [INF] second file",
                                       "2026-12-14 23:00:00.000 App [INF] tenth file",
                                       "2026-12-15 09:00:00.000 App [INF] fifteenth",
                                   }));
}

TEST_F(LogsToolTest, SinceAndUntilSelectDaysInclusively) {
    // The single line in each file names its own day, so the output shows exactly which days were
    // selected.
    for (const char* day : {"261213", "261214", "261215", "261216"})
        writeLogFile(day, 1, std::string("10:00:00.000 App [INF] day ") + day + "\n");

    struct Case {
        std::vector<std::string> options;
        std::vector<std::string> days;
    };
    // Covers both date forms and both ways to pass a value, as a separate argument and after an
    // equals sign. The fourth case has equal ends and still selects that one day. The last range
    // holds no day, which is an empty output with status 0 and not an error.
    const Case cases[] = {
        {{"--since", "2026-12-15"}, {"261215", "261216"}},
        {{"--until", "261214"}, {"261213", "261214"}},
        {{"--since=261214", "--until=2026-12-15"}, {"261214", "261215"}},
        {{"--since", "261214", "--until", "261214"}, {"261214"}},
        {{"--since", "2027-01-01"}, {}},
    };
    for (const Case& c : cases) {
        const auto result = logs(c.options);
        std::vector<std::string> expected;
        // Rebuilds the printed date from the directory name: "261215" splits into 26, 12 and 15
        // and gives "2026-12-15".
        for (const auto& day : c.days)
            expected.push_back("20" + day.substr(0, 2) + "-" + day.substr(2, 2) + "-" + day.substr(4, 2) +
                               " 10:00:00.000 App [INF] day " + day);
        EXPECT_EQ(result.status, 0) << c.options.front();
        EXPECT_EQ(linesOf(result.out), expected) << c.options.front();
    }
}

TEST_F(LogsToolTest, AFileThatDoesNotDecryptIsNamedAndSkipped) {
    CryptoService otherSeed("Zz9Yy8Xx");
    otherSeed.initNow();
    writeLogFile("261214", 1, "08:00:00.000 App [INF] before\n");
    // File 2 is properly encrypted but with another seed, while file 3 is not encrypted text at
    // all. Both have to end in the same error, and file 4 shows that reading goes on after them.
    writeLogFile("261214", 2, "09:00:00.000 App [INF] other build\n", otherSeed);
    test::writeFile(logfiles::logFileOf(logDirectory() / "261214", 3), "not base64 at all");
    writeLogFile("261214", 4, "10:00:00.000 App [INF] after\n");

    const auto result = logs({});
    // One unreadable file is enough for status 1, even though the readable files are still printed
    // in full.
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(linesOf(result.out), (std::vector<std::string>{"2026-12-14 08:00:00.000 App [INF] before",
                                                             "2026-12-14 10:00:00.000 App [INF] after"}));
    const auto errors = linesOf(result.err);
    // An ASSERT, because the next checks index into errors. There is one line for each bad file,
    // in file order.
    ASSERT_EQ(errors.size(), 2u) << result.err;
    EXPECT_NE(errors[0].find("261214/a2.bin: cannot decrypt"), std::string::npos) << errors[0];
    EXPECT_NE(errors[1].find("261214/a3.bin: cannot decrypt"), std::string::npos) << errors[1];
}

// What the program's own sink writes, found in the default place (the support
// directory under XDG_DATA_HOME) and read back with the program's seed.
TEST(LogsToolWithSink, ReadsWhatTheApplicationWrote) {
    test::ScopedDataHome home;
    CryptoService crypto;
    crypto.initNow();
    LogFileSink sink(crypto);
    // The sink's setup is run to its end before the first line is appended.
    test::runTask(sink.init());
    sink.append("11:22:33.444 Storage [OK ] written by the sink");
    // The letters outside ASCII check that UTF-8 text survives encryption, the file and the tool's
    // output unchanged.
    sink.append("11:22:33.445 Bridge [ERR] READ: äöü and a second line");
    test::runTask(sink.flush());
    // The tool is a separate process that sees only what is on disk, so the sink must have nothing
    // left to write before it starts.
    ASSERT_TRUE(test::runLoopUntil([&] { return sink.isIdle(); }));

    // No --dir here: the variable in the child's environment is what leads the tool to the
    // temporary data home.
    const auto result = runProgram({tool}, {{"XDG_DATA_HOME", home.dataHome().string()}});
    EXPECT_EQ(result.status, 0) << result.err;
    const auto lines = linesOf(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out;
    // Only the end of the line is compared, since the date in front depends on the day the test
    // runs. The leading space keeps the time from matching in the middle of a longer word.
    EXPECT_TRUE(lines[0].ends_with(" 11:22:33.444 Storage [OK ] written by the sink")) << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" 11:22:33.445 Bridge [ERR] READ: äöü and a second line")) << lines[1];
}

TEST_F(LogsToolTest, FollowPrintsLinesFlushedLaterOnce) {
    // The day directory is named after the local date, so the name is built from localtime_r and
    // not from UTC.
    const std::string today = [] {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        return logfiles::dayDirectoryName(local);
    }();
    writeLogFile(today, 1, "08:00:00.000 App [INF] already there\n");
    // runProgram returns a finished program's result, which does not suit a tool that keeps
    // running, so the follower is held as a process whose lines are read as they come.
    e2e::Process follower({tool, "--dir", (dir.path() / "support").string(), "--follow"}, {},
                          G_SUBPROCESS_FLAGS_STDOUT_PIPE);
    // Waiting here before the file is rewritten matters: otherwise the follower's first read could
    // already find both lines, and nothing would have been followed.
    ASSERT_TRUE(follower.waitForLine("already there", 10s)) << follower.transcript();

    // A flush rewrites the whole file with the old lines and the new ones.
    writeLogFile(today, 1, "08:00:00.000 App [INF] already there\n08:00:05.000 App [INF] flushed later\n");
    ASSERT_TRUE(follower.waitForLine("flushed later", 10s)) << follower.transcript();
    // The next file of the day, after rotation.
    writeLogFile(today, 2, "08:00:10.000 App [INF] in the next file\n");
    ASSERT_TRUE(follower.waitForLine("in the next file", 10s)) << follower.transcript();
    // A file started afresh (the old one did not decrypt) prints whole again.
    writeLogFile(today, 2, "08:00:20.000 App [INF] started afresh\n");
    ASSERT_TRUE(follower.waitForLine("started afresh", 10s)) << follower.transcript();

    // Each comparison adds 0 or 1. The line was written to the file twice, so a follower that
    // printed the whole file after a rewrite would give 2.
    std::size_t alreadyThere = 0;
    for (const auto& line : follower.lines()) alreadyThere += line.find("already there") != std::string::npos;
    EXPECT_EQ(alreadyThere, 1u) << follower.transcript();
    EXPECT_FALSE(follower.exited());
}

// These runs build their own command line, because the fixture's logs() always adds a valid --dir,
// which would get in the way of the --dir cases.
TEST(LogsToolUsage, BadInputGetsOneLineAndAStatus) {
    test::TempDir dir;
    // The log directory exists but is empty, so the cases that use it can fail only because of
    // their other arguments.
    fs::create_directories(dir.path() / LogFileSink::directoryName);
    const std::string existing = dir.path().string();
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    // Status 2 stands for arguments that make no sense, status 1 for a directory without logs.
    // Dates are checked as calendar dates and not just for their shape: month 13 and day 32 are
    // both refused.
    const Case cases[] = {
        {{"--bogus"}, 2, "unknown argument '--bogus'"},
        {{"--since", "last week", "--dir", existing}, 2, "--since takes YYYY-MM-DD, YYMMDD, today or yesterday"},
        {{"--until", "2026-13-01", "--dir", existing}, 2, "--until takes"},
        {{"--since", "261232", "--dir", existing}, 2, "--since takes"},
        {{"--since", "2026-12-15", "--until", "2026-12-14", "--dir", existing}, 2, "--since is after --until"},
        {{"--dir"}, 2, "--dir needs a value"},
        {{"--dir", (dir.path() / "missing").string()}, 1, "no log directory k9m2x7f4 in"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{tool};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const auto result = runProgram(argv);
        EXPECT_EQ(result.status, c.status) << c.arguments.front() << ": " << result.err;
        EXPECT_EQ(result.out, "");
        const auto errors = linesOf(result.err);
        // Exactly one line, so a usage text printed after the message would fail the test.
        ASSERT_EQ(errors.size(), 1u) << result.err;
        EXPECT_TRUE(errors[0].starts_with("brevina-logs: ")) << errors[0];
        EXPECT_NE(errors[0].find(c.message), std::string::npos) << errors[0];
    }
}

TEST(LogsToolUsage, TodayAndYesterdayAreTheLocalDays) {
    test::TempDir dir;
    std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    const std::time_t dayBefore = now - 24 * 60 * 60;
    std::tm yesterday{};
    localtime_r(&dayBefore, &yesterday);
    CryptoService crypto;
    crypto.initNow();
    // Both days get a file, so each run below has one day to print and one to leave out.
    for (const std::tm& day : {today, yesterday})
        writeFileAtomicallyNow(
            logfiles::logFileOf(dir.path() / LogFileSink::directoryName / logfiles::dayDirectoryName(day), 1),
            crypto.encryptTextNow("10:00:00.000 App [INF] " + logfiles::dayDirectoryName(day) + "\n"));

    const auto onlyToday = runProgram({tool, "--dir", dir.path().string(), "--since", "today"});
    // A single line shows that yesterday was left out, and the next check that the line is
    // today's. The run with --until mirrors this from the other end.
    EXPECT_EQ(linesOf(onlyToday.out).size(), 1u) << onlyToday.out;
    EXPECT_TRUE(onlyToday.out.ends_with(logfiles::dayDirectoryName(today) + "\n")) << onlyToday.out;
    const auto onlyYesterday = runProgram({tool, "--dir", dir.path().string(), "--until", "yesterday"});
    EXPECT_EQ(linesOf(onlyYesterday.out).size(), 1u) << onlyYesterday.out;
    EXPECT_TRUE(onlyYesterday.out.ends_with(logfiles::dayDirectoryName(yesterday) + "\n")) << onlyYesterday.out;
}

}  // namespace
