// LogReader: finds the day log files under a log directory, decrypts them with
// the application's CryptoService and writes their lines, oldest first, each
// with its date in front. With follow() it keeps watching for lines that the
// application flushes later: a flush rewrites the whole file, so the reader
// remembers how much of each file it has printed and prints only the rest.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/storage/crypto_service.h"

namespace brevina::logs {

struct DayRange {
    std::optional<std::string> since;  // YYMMDD, inclusive
    std::optional<std::string> until;
};

struct LogFileRef {
    std::string day;  // YYMMDD
    int index = 0;
    std::filesystem::path path;
};

// The log files of the days in `range`, by day and then by index (a2 before a10).
std::vector<LogFileRef> listLogFiles(const std::filesystem::path& logDirectory, const DayRange& range);

class LogReader {
public:
    LogReader(const CryptoService& crypto, std::filesystem::path logDirectory, DayRange range, std::FILE* out,
              std::FILE* errors);

    // Prints what is new in every file of the range. False when a file did not
    // decrypt (it is named on the error stream and skipped).
    bool printNew();
    // printNew() at every `interval`, for ever.
    [[noreturn]] void follow(std::chrono::milliseconds interval);

private:
    struct Seen {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = -1;
        timespec modified{};
        std::size_t printed = 0;         // bytes of the plaintext already printed
        std::size_t printedDigest = 0;   // hash of those bytes, to notice a file started afresh
    };

    bool printFile(const LogFileRef& file);
    void printLines(const std::string& day, std::string_view text);

    const CryptoService& m_crypto;
    std::filesystem::path m_logDirectory;
    DayRange m_range;
    std::FILE* m_out;
    std::FILE* m_errors;
    std::map<std::filesystem::path, Seen> m_seen;
};

}  // namespace brevina::logs
