// Records saved through the bridge survive a program killed at any moment:
// rounds of SAVE calls in a child process that is sent SIGKILL part-way, more
// than a thousand acknowledged saves in all. After each kill a fresh process
// opens the storage (which removes the temporary files of the interrupted
// write) and reads every record back through the bridge: each is whole, and
// at least as new as the last save that was acknowledged for it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "app/runtime/file_io.h"
#include "tests/bridge/bridge_test_support.h"

using namespace brevina;
namespace fs = std::filesystem;

namespace {

constexpr int recordCount = 8;
constexpr int rounds = 12;
constexpr int savesPerRound = 100;  // acknowledged before the kill; the kill lands in the next ones

std::string keyOf(int record) { return "record" + std::to_string(record); }

// A payload that shows a torn or mixed record: its blob and checksum agree.
Json payloadFor(int round, int sequence) {
    std::string blob(1000 + (sequence * 7919) % 20000, static_cast<char>('a' + sequence % 26));
    return {{"round", round}, {"sequence", sequence}, {"blob", blob}, {"sum", std::hash<std::string>{}(blob)}};
}

// Runs `body` in a child process with its own services; its exit status.
int inChild(const std::function<int()>& body, pid_t* pid = nullptr) {
    const pid_t child = fork();
    if (child == 0) _exit(body());
    if (pid) *pid = child;
    return 0;
}

int waitFor(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void openServices() {
    test::runTask(CryptoService::instance().init());
    test::runTask(LocalStorageService::instance().init());
}

Json saveCall(int record, Json payload) {
    return {{"action", "SAVE"}, {"namespace", "projects"}, {"projectId", "course"}, {"key", keyOf(record)},
            {"payload", std::move(payload)}};
}

}  // namespace

TEST(RecordSavesUnderKill, EveryRecordReadsBackWholeAndNoTemporaryFileStays) {
    test::ScopedDataHome home;  // set before any child opens the storage
    std::array<int, recordCount> acknowledged{};  // last acknowledged sequence per record, -1: none
    acknowledged.fill(-1);
    int totalAcknowledged = 0;
    int sequence = 0;

    for (int round = 0; round < rounds; ++round) {
        int acks[2];
        ASSERT_EQ(pipe(acks), 0);
        pid_t saver = 0;
        const int firstSequence = sequence;
        inChild(
            [&] {
                close(acks[0]);
                openServices();
                BridgeDispatcher dispatcher(std::make_shared<test::FakeWebView>(), {});
                for (int n = firstSequence;; ++n) {
                    test::call(dispatcher, saveCall(n % recordCount, payloadFor(round, n)));
                    if (write(acks[1], &n, sizeof n) != sizeof n) return 1;
                }
            },
            &saver);
        close(acks[1]);
        // Kill once enough saves are acknowledged, in the middle of later ones.
        int n = 0;
        int acknowledgedThisRound = 0;
        while (acknowledgedThisRound < savesPerRound && read(acks[0], &n, sizeof n) == sizeof n) {
            acknowledged[n % recordCount] = n;
            ++acknowledgedThisRound;
        }
        usleep(static_cast<useconds_t>(round * 377 % 3000));
        kill(saver, SIGKILL);
        while (read(acks[0], &n, sizeof n) == sizeof n) acknowledged[n % recordCount] = n, ++acknowledgedThisRound;
        close(acks[0]);
        waitFor(saver);
        ASSERT_GE(acknowledgedThisRound, savesPerRound);
        totalAcknowledged += acknowledgedThisRound;
        sequence = n + 1;

        pid_t checker = 0;
        inChild(
            [&] {
                openServices();
                BridgeDispatcher dispatcher(std::make_shared<test::FakeWebView>(), {});
                for (int record = 0; record < recordCount; ++record) {
                    const auto reply = test::call(dispatcher, {{"action", "READ"}, {"namespace", "projects"},
                                                               {"projectId", "course"}, {"key", keyOf(record)}});
                    if (acknowledged[record] < 0) continue;
                    if (!reply || !(*reply)["data"].is_object()) return 10 + record;  // lost or unreadable
                    const Json& data = (*reply)["data"];
                    const std::string blob = data.value("blob", "");
                    if (data.value("sum", std::size_t{0}) != std::hash<std::string>{}(blob)) return 30 + record;
                    if (data.value("sequence", -1) < acknowledged[record]) return 50 + record;  // older than acknowledged
                }
                // Opening the storage removed what the killed write left.
                for (const auto& entry : fs::recursive_directory_iterator(home.supportDir()))
                    if (entry.path().filename().string().find(".tmp-") != std::string::npos) return 70;
                return 0;
            },
            &checker);
        ASSERT_EQ(waitFor(checker), 0) << "round " << round
                                       << " (10+r: record r unreadable, 30+r: torn, 50+r: older than acknowledged, "
                                          "70: a temporary file stayed)";
    }
    EXPECT_GE(totalAcknowledged, 1000);
    std::printf("acknowledged saves in all: %d over %d kills\n", totalAcknowledged, rounds);
}
