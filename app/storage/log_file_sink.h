// LogFileSink: collects log lines in memory and appends them, encrypted, to one
// file per day: <support>/k9m2x7f4/YYMMDD/a<N>.bin. A burst is written 5 s
// after its last line, or at once when 32768 characters are waiting; a file
// stops growing at 524288 bytes and the next index takes over. Day directories
// older than 14 days are swept at start.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

#include "app/runtime/async_scope.h"
#include "app/runtime/clock.h"
#include "app/runtime/task.h"
#include "app/storage/crypto_service.h"

namespace brevina {

// The layout of the log directory, for the sink and for the support tool that
// reads it: day directories "YYMMDD" (local date), files "a<N>.bin" with N
// counting from 1.
namespace logfiles {

std::string dayDirectoryName(const std::tm& localDate);
// The local midnight that a day directory's name stands for; absent for any
// other name (wrong length, not digits, month outside 1..12, day outside 1..31).
std::optional<WallTime> dayDirectoryDate(const std::string& name);
std::filesystem::path logFileOf(const std::filesystem::path& dayDirectory, int index);
// N of a file named "a<N>.bin"; absent for any other name.
std::optional<int> logFileIndex(const std::string& fileName);

}  // namespace logfiles

class LogFileSink {
public:
    static constexpr const char* directoryName = "k9m2x7f4";
    static constexpr std::size_t flushThreshold = 32768;
    static constexpr std::uintmax_t rotationSize = 524288;
    static constexpr Millis flushDelay{5000};

    static LogFileSink& instance();

    explicit LogFileSink(CryptoService& crypto = CryptoService::instance());
    LogFileSink(const LogFileSink&) = delete;
    LogFileSink& operator=(const LogFileSink&) = delete;

    [[nodiscard]] Task<void> init();
    void append(const std::string& line);
    [[nodiscard]] Task<void> flush();

    bool isInitialized() const { return m_initialized; }
    std::filesystem::path baseDirectory() const { return m_baseDirectory; }
    std::filesystem::path currentFile() const;
    // No flush or sweep under way: for tests and orderly shutdown.
    bool isIdle() const { return !m_flushing && m_tasks.pendingCount() == 0; }

private:
    void updateDay();
    void armFlushTimer(Millis delay);
    void onFlushTimer();
    [[nodiscard]] Task<void> sweepOldDays();

    CryptoService& m_crypto;
    bool m_initialized = false;
    std::filesystem::path m_baseDirectory;
    std::string m_day;
    WallTime m_dayBegins{};  // local midnight of m_day
    WallTime m_dayEnds{};    // the next local midnight
    int m_fileIndex = 1;
    std::string m_buffer;
    std::size_t m_bufferedCount = 0;
    Timer m_flushTimer;
    std::chrono::steady_clock::time_point m_flushDue{};  // 5 s after the last line below the threshold
    bool m_flushing = false;
    AsyncScope m_tasks;
};

}  // namespace brevina
