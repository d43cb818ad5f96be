#include "tools/logs/log_reader.h"

#include <sys/stat.h>

#include <algorithm>
#include <tuple>
#include <chrono>
#include <functional>
#include <system_error>
#include <thread>

#include "app/runtime/file_io.h"
#include "app/storage/log_file_sink.h"

namespace brevina::logs {

namespace fs = std::filesystem;

namespace {

bool inRange(const std::string& day, const DayRange& range) {
    // Day names are YYMMDD, so their text order is their date order.
    return (!range.since || day >= *range.since) && (!range.until || day <= *range.until);
}

std::string isoDate(const std::string& day) {
    return "20" + day.substr(0, 2) + "-" + day.substr(2, 2) + "-" + day.substr(4, 2);
}

std::size_t digestOf(std::string_view text) { return std::hash<std::string_view>{}(text); }

}  // namespace

std::vector<LogFileRef> listLogFiles(const fs::path& logDirectory, const DayRange& range) {
    std::vector<LogFileRef> files;
    std::error_code error;
    for (const fs::directory_entry& dayEntry : fs::directory_iterator(logDirectory, error)) {
        const std::string day = dayEntry.path().filename().string();
        if (!dayEntry.is_directory(error) || !logfiles::dayDirectoryDate(day) || !inRange(day, range)) continue;
        std::error_code dayError;
        for (const fs::directory_entry& fileEntry : fs::directory_iterator(dayEntry.path(), dayError)) {
            // Other names are the writer's temporary files or strangers: not log files.
            const std::optional<int> index = logfiles::logFileIndex(fileEntry.path().filename().string());
            if (index && fileEntry.is_regular_file(dayError)) files.push_back({day, *index, fileEntry.path()});
        }
    }
    std::sort(files.begin(), files.end(),
              [](const LogFileRef& a, const LogFileRef& b) { return std::tie(a.day, a.index) < std::tie(b.day, b.index); });
    return files;
}

LogReader::LogReader(const CryptoService& crypto, fs::path logDirectory, DayRange range, std::FILE* out,
                     std::FILE* errors)
    : m_crypto(crypto), m_logDirectory(std::move(logDirectory)), m_range(std::move(range)), m_out(out),
      m_errors(errors) {}

bool LogReader::printNew() {
    bool allRead = true;
    for (const LogFileRef& file : listLogFiles(m_logDirectory, m_range)) allRead = printFile(file) && allRead;
    std::fflush(m_out);
    return allRead;
}

void LogReader::follow(std::chrono::milliseconds interval) {
    for (;;) {
        std::this_thread::sleep_for(interval);
        printNew();
    }
}

bool LogReader::printFile(const LogFileRef& file) {
    struct stat info {};
    if (::stat(file.path.c_str(), &info) != 0) return true;  // gone since the listing: nothing to print
    Seen& seen = m_seen[file.path];
    // The writer replaces the file by a rename, so a flush always shows as a
    // new inode or a new size or time; an unchanged file has nothing new.
    if (seen.device == info.st_dev && seen.inode == info.st_ino && seen.size == info.st_size &&
        seen.modified.tv_sec == info.st_mtim.tv_sec && seen.modified.tv_nsec == info.st_mtim.tv_nsec)
        return true;
    seen.device = info.st_dev;
    seen.inode = info.st_ino;
    seen.size = info.st_size;
    seen.modified = info.st_mtim;

    std::string text;
    try {
        std::optional<std::string> stored = readFileIfExistsNow(file.path);
        if (!stored) return true;
        text = m_crypto.decryptTextNow(*stored);
    } catch (const std::exception& e) {
        std::fprintf(m_errors, "brevina-logs: %s: cannot decrypt (%s); skipped\n", file.path.c_str(), e.what());
        std::fflush(m_errors);
        return false;
    }

    // A file that no longer begins with what was printed has been started
    // afresh (the application replaces a file it cannot read): print it whole.
    if (text.size() < seen.printed || digestOf(std::string_view(text).substr(0, seen.printed)) != seen.printedDigest)
        seen.printed = 0;
    // Only whole lines: the writer always ends a flush with a line feed.
    const std::size_t end = text.rfind('\n');
    if (end == std::string::npos || end + 1 <= seen.printed) return true;
    printLines(file.day, std::string_view(text).substr(seen.printed, end + 1 - seen.printed));
    seen.printed = end + 1;
    seen.printedDigest = digestOf(std::string_view(text).substr(0, seen.printed));
    return true;
}

void LogReader::printLines(const std::string& day, std::string_view text) {
    const std::string date = isoDate(day);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        std::fprintf(m_out, "%s %.*s\n", date.c_str(), static_cast<int>(line.size()), line.data());
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
}

}  // namespace brevina::logs
