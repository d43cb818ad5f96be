// LogFileSink on a virtual clock: buffering and the 5 s timer, the size
// threshold, day directories, rotation, failed flushes and the sweep of old days.
#include "app/storage/log_file_sink.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "app/logging/logger.h"
#include "tests/support/run_loop.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

using namespace brevina;
using namespace std::chrono_literals;
using test::runTask;
namespace fs = std::filesystem;

namespace {

// Builds the moment from local calendar fields, because the sink names its directories by local
// date. tm counts years from 1900 and months from 0, and -1 leaves it to mktime to decide whether
// summer time applies.
WallTime localTime(int year, int month, int day, int hour, int minute = 0, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

// The sink is declared last and so destroyed first, while the crypto service, the clock and the
// temporary home it works with still exist.
class LogFileSinkTest : public ::testing::Test {
protected:
    // The sink is not initialised here, since several tests must first append a line or lay out
    // files that init will find.
    void SetUp() override {
        Clock::install(&clock);
        runTask(crypto.init());
    }
    void TearDown() override {
        // A flush may still be running on a worker. It has to end before the clock is taken out
        // and the members are destroyed.
        waitUntilIdle(sink);
        Clock::install(nullptr);
    }

    // Runs the event loop until no work is under way. A failing ASSERT leaves only this helper, so
    // the test that called it goes on.
    static void waitUntilIdle(const LogFileSink& s) { ASSERT_TRUE(test::runLoopUntil([&] { return s.isIdle(); })); }
    void init(LogFileSink& s) {
        runTask(s.init());
        waitUntilIdle(s);  // the sweep has run
    }
    // Lets the 5 s timer fire and waits for the flush it starts.
    void flushByTimer(LogFileSink& s) {
        clock.advance(LogFileSink::flushDelay);
        waitUntilIdle(s);
    }
    std::string decrypted(const fs::path& file) { return crypto.decryptTextNow(test::readFile(file)); }
    fs::path dayDirectory(const std::string& day) const { return home.supportDir() / "k9m2x7f4" / day; }

    test::ScopedDataHome home;
    VirtualClock clock{localTime(2026, 3, 20, 10)};
    CryptoService crypto{"Brv7Lm5s"};
    LogFileSink sink{crypto};
};

}  // namespace

TEST_F(LogFileSinkTest, LinesBeforeInitNeverReachAFile) {
    // A line appended before init is dropped and not held back for later, as the file content
    // below shows.
    sink.append("early");
    init(sink);
    sink.append("late");
    flushByTimer(sink);
    EXPECT_EQ(sink.currentFile(), dayDirectory("260320") / "a1.bin");
    // The sink ends each line with a line feed.
    EXPECT_EQ(decrypted(sink.currentFile()), "late\n");
}

TEST_F(LogFileSinkTest, QuietBurstIsWrittenFiveSecondsAfterItsLastLineInOneWrite) {
    init(sink);
    sink.append("one");
    clock.advance(400ms);
    sink.append("two");
    clock.advance(400ms);
    sink.append("three");
    // The lines came at 0, 400 and 800 ms and the clock now stands at 5799 ms. Each append starts
    // the 5 s wait again, so the flush is due at 5800 ms and not at 5000.
    clock.advance(4999ms);  // 5 s after the first line, not yet after the last
    // Idle means that no flush is running; three lines are still waiting in the buffer.
    EXPECT_TRUE(sink.isIdle());
    EXPECT_FALSE(fs::exists(sink.currentFile()));

    clock.advance(1ms);
    waitUntilIdle(sink);
    EXPECT_EQ(decrypted(sink.currentFile()), "one\ntwo\nthree\n");
    // No timer stays behind after a flush, so a quiet sink causes no wake-ups.
    EXPECT_EQ(clock.pendingTimers(), 0u);

    sink.append("four");  // the next flush appends to the day file
    flushByTimer(sink);
    EXPECT_EQ(decrypted(sink.currentFile()), "one\ntwo\nthree\nfour\n");
}

TEST_F(LogFileSinkTest, ThresholdOf32768CharactersFlushesAtOnce) {
    const std::string emoji = "\xf0\x9f\x98\x80";  // two UTF-16 code units, four bytes
    std::string emojiLine;
    // 16383 emoji make 32766 code units, and the line feed brings the count to 32767, one short of
    // the threshold. Counted as bytes it would be 65533 and flush at once.
    for (int i = 0; i < 16383; ++i) emojiLine += emoji;
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        bool atOnce;
    };
    // The line feed is part of the count: 32 lines of 1023 + 1 reach 32768 exactly, while 31 lines
    // stop at 31744. In the last row "z" and its line feed add 2 to 32767.
    const Case cases[] = {
        {"32 lines counting 1024 each", std::vector<std::string>(32, std::string(1023, 'x')), true},
        {"31 lines counting 1024 each", std::vector<std::string>(31, std::string(1023, 'x')), false},
        {"one line counting 32768", {std::string(32767, 'y')}, true},
        {"one line counting 32767", {std::string(32766, 'y')}, false},
        {"characters count as UTF-16 code units, not bytes", {emojiLine}, false},
        {"two units per emoji reach the threshold", {emojiLine, "z"}, true},
    };
    init(sink);
    // One sink serves all the rows and keeps adding to the same day file, so the expected text
    // grows with it.
    std::string expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& line : c.lines) {
            sink.append(line);
            expected += line + "\n";
        }
        EXPECT_EQ(!sink.isIdle(), c.atOnce);  // a flush is under way without any time passing
        if (c.atOnce) {
            waitUntilIdle(sink);
            EXPECT_EQ(clock.pendingTimers(), 0u);  // the flush cancelled the pending timer
        } else {
            // Empties the buffer by hand, so that the next row starts counting from zero.
            runTask(sink.flush());
        }
        EXPECT_EQ(decrypted(sink.currentFile()), expected);
    }
}

TEST_F(LogFileSinkTest, LinesReachingTheThresholdDuringAFlushAreWrittenWhenItEnds) {
    init(sink);
    const std::string line(32767, 'a');
    sink.append(line);  // a flush starts on a worker
    sink.append(line);  // the threshold again while it runs: no second flush yet
    // The sink may report idle only after the second flush as well. If it did so between the two,
    // the second line would be missing below.
    waitUntilIdle(sink);
    EXPECT_EQ(decrypted(sink.currentFile()), line + "\n" + line + "\n");
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(LogFileSinkTest, RotationAtTheFileSizeLimit) {
    const std::string fullFile(LogFileSink::rotationSize, 'j');
    // Each row lays out the day directory as an earlier run might have left it.
    struct Case {
        const char* name;
        std::optional<std::string> a1, a2;  // stored content of a1.bin and a2.bin
        int index;                          // the file that receives the lines
        std::string text;                   // its decrypted content afterwards
    };
    // The size of the stored file decides, before its content matters. The second row is below the
    // limit, so a1.bin is still chosen, but its filler cannot be decrypted and is replaced. In the
    // last row both files are full and the search goes on to index 3.
    const Case cases[] = {
        {"below the limit: appended", crypto.encryptTextNow("old\n"), std::nullopt, 1, "old\nnew\n"},
        {"one byte below the limit", std::string(LogFileSink::rotationSize - 1, 'j'), std::nullopt, 1, "new\n"},
        {"at the limit: next index", fullFile, std::nullopt, 2, "new\n"},
        {"next index exists: appended to", fullFile, crypto.encryptTextNow("earlier\n"), 2, "earlier\nnew\n"},
        {"next index full too: moves on", fullFile + "more", fullFile, 3, "new\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path day = dayDirectory("260320");
        fs::remove_all(day);
        if (c.a1) test::writeFile(day / "a1.bin", *c.a1);
        if (c.a2) test::writeFile(day / "a2.bin", *c.a2);
        // A new sink for each row, so that the file chosen in the row before has no influence.
        LogFileSink fresh{crypto};
        init(fresh);
        fresh.append("new");
        flushByTimer(fresh);
        EXPECT_EQ(fresh.currentFile(), day / ("a" + std::to_string(c.index) + ".bin"));
        EXPECT_EQ(decrypted(fresh.currentFile()), c.text);
        if (c.index > 1) EXPECT_EQ(test::readFile(day / "a1.bin"), *c.a1);  // a full file is left alone
    }
}

TEST_F(LogFileSinkTest, NewDayMovesToItsDirectoryAndIndexOne) {
    // A full first file puts today's lines into a2.bin. This makes the return to index 1 on the
    // next day visible.
    test::writeFile(dayDirectory("260320") / "a1.bin", std::string(LogFileSink::rotationSize, 'j'));
    init(sink);
    sink.append("today");
    flushByTimer(sink);
    EXPECT_EQ(sink.currentFile(), dayDirectory("260320") / "a2.bin");

    // One second past local midnight, so only the date in the directory name differs.
    clock.setWallTime(localTime(2026, 3, 21, 0, 0, 1));
    sink.append("tomorrow");
    flushByTimer(sink);
    EXPECT_EQ(sink.currentFile(), dayDirectory("260321") / "a1.bin");
    EXPECT_EQ(decrypted(sink.currentFile()), "tomorrow\n");
    EXPECT_EQ(decrypted(dayDirectory("260320") / "a2.bin"), "today\n");
}

TEST_F(LogFileSinkTest, AFailedFlushLosesItsLinesAndTheNextOneWrites) {
    init(sink);
    // A regular file with the directory's name makes the flush fail. The failure stays inside the
    // sink: it becomes idle again and nothing is raised.
    test::writeFile(dayDirectory("260320"), "a file where the day directory belongs");
    sink.append("lost");
    flushByTimer(sink);
    fs::remove(dayDirectory("260320"));

    sink.append("kept");
    flushByTimer(sink);
    // Only "kept" is there, so the lines of a failed flush are not put back into the buffer.
    EXPECT_EQ(decrypted(sink.currentFile()), "kept\n");
}

TEST_F(LogFileSinkTest, UnreadableDayFileIsStartedAfresh) {
    test::writeFile(dayDirectory("260320") / "a1.bin", "written with another key");
    init(sink);
    sink.append("fresh");
    flushByTimer(sink);
    EXPECT_EQ(decrypted(sink.currentFile()), "fresh\n");
}

TEST_F(LogFileSinkTest, SweepDeletesOnlyDayDirectoriesOlderThan14Days) {
    // Now is 2026-03-20 10:00 local: the cutoff is 2026-03-06 10:00.
    struct Case {
        const char* name;
        bool removed;
    };
    // "260307" begins after the cutoff and stays. The names in the last two lines are not valid
    // dates: wrong length, letters, month 13, day 0 or day 32. They are left alone even where,
    // like "260132", they would seem old enough.
    const Case cases[] = {
        {"260305", true},   {"260306", true},    // midnight of the 6th lies before the cutoff
        {"251231", true},   {"260307", false},  {"260320", false},
        {"2603011", false}, {"abcdef", false},  {"26030a", false},
        {"261301", false},  {"260100", false},  {"260132", false},
    };
    const fs::path base = home.supportDir() / "k9m2x7f4";
    for (const Case& c : cases) test::writeFile(base / c.name / "a1.bin", "old lines");
    // The name is a valid old date, but the sweep removes directories only.
    test::writeFile(base / "250101", "a file, not a day directory");

    init(sink);
    for (const Case& c : cases) EXPECT_EQ(fs::exists(base / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_regular_file(base / "250101"));
}

TEST_F(LogFileSinkTest, TheInstanceReceivesTheLoggersLinesOnceInitialised) {
    // The shared instances live as long as the process, so unlike the fixture's members they keep
    // their state after this test.
    CryptoService& sharedCrypto = CryptoService::instance();
    runTask(sharedCrypto.init());
    LogFileSink& shared = LogFileSink::instance();
    Logger::info(LogTag::app, "logged before init");
    init(shared);
    Logger::info(LogTag::app, "logged after init");
    // Writes the buffer now, with no need to move the clock.
    runTask(shared.flush());

    const std::string text = sharedCrypto.decryptTextNow(test::readFile(shared.currentFile()));
    EXPECT_NE(text.find(" App [INF] logged after init\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("before init"), std::string::npos);

    // Detached first, so that no new line can start another flush while the next statement waits
    // for the last one.
    Logger::setSink(nullptr);  // the temporary support directory goes away with this test
    waitUntilIdle(shared);
}
