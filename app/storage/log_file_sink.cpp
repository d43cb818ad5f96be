#include "app/storage/log_file_sink.h"

#include <ctime>
#include <cstdio>
#include <exception>
#include <memory>
#include <system_error>
#include <vector>

#include "app/logging/logger.h"
#include "app/platform/support_directory.h"
#include "app/runtime/file_io.h"
#include "app/runtime/worker.h"
#include "app/storage/utf8.h"

namespace brevina {

namespace fs = std::filesystem;

namespace {

std::tm localDate(WallTime time) {
    const std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

// Local midnight at the start of the given calendar day (month and day may
// overflow; mktime carries them over).
WallTime localMidnight(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

}  // namespace

namespace logfiles {

std::string dayDirectoryName(const std::tm& localDate) {
    char day[40];
    std::snprintf(day, sizeof day, "%02d%02d%02d", localDate.tm_year % 100, localDate.tm_mon + 1, localDate.tm_mday);
    return day;
}

std::optional<WallTime> dayDirectoryDate(const std::string& name) {
    if (name.size() != 6) return std::nullopt;
    for (char c : name)
        if (c < '0' || c > '9') return std::nullopt;
    auto twoDigits = [&](std::size_t at) { return (name[at] - '0') * 10 + (name[at + 1] - '0'); };
    const int year = 2000 + twoDigits(0), month = twoDigits(2), day = twoDigits(4);
    if (month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
    return localMidnight(year, month, day);
}

fs::path logFileOf(const fs::path& dayDirectory, int index) {
    return dayDirectory / ("a" + std::to_string(index) + ".bin");
}

std::optional<int> logFileIndex(const std::string& fileName) {
    constexpr std::string_view prefix = "a", suffix = ".bin";
    if (fileName.size() <= prefix.size() + suffix.size() || !fileName.starts_with(prefix) || !fileName.ends_with(suffix))
        return std::nullopt;
    const std::string_view digits(fileName.data() + prefix.size(), fileName.size() - prefix.size() - suffix.size());
    if (digits.size() > 9 || digits.front() == '0') return std::nullopt;
    int index = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        index = index * 10 + (c - '0');
    }
    return index;
}

}  // namespace logfiles

namespace {

std::uintmax_t sizeOrZero(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    return error ? 0 : size;
}

using logfiles::dayDirectoryDate;
using logfiles::logFileOf;

// Appends `text` to the day's current file: decrypt what is there, add the
// new lines, encrypt the whole and write it back. `index` may advance.
void appendToDayFile(const CryptoService& crypto, const fs::path& dayDirectory, int& index, const std::string& text) {
    fs::create_directories(dayDirectory);

    // A file that has reached the rotation size is full: the index moves on.
    // After a restart the index starts at 1 again, so the next file may already
    // hold lines of the same day; it keeps them and receives the new lines like
    // any other file, unless it is full as well, in which case the index moves
    // on again.
    while (sizeOrZero(logFileOf(dayDirectory, index)) >= LogFileSink::rotationSize) ++index;
    const fs::path file = logFileOf(dayDirectory, index);

    std::string content;
    try {
        if (std::optional<std::string> stored = readFileIfExistsNow(file)) content = crypto.decryptTextNow(*stored);
    } catch (const std::exception&) {
        content.clear();  // an unreadable file is started afresh
    }
    content += text;
    // Written atomically (temporary file, fsync, rename), so a crash during a
    // flush never leaves a half-written file that would cost the whole day.
    writeFileAtomicallyNow(file, crypto.encryptTextNow(content));
}

void removeDaysBefore(const fs::path& baseDirectory, WallTime cutoff) {
    if (!fs::is_directory(baseDirectory)) return;
    std::vector<fs::path> expired;
    for (const fs::directory_entry& entry : fs::directory_iterator(baseDirectory)) {
        if (!entry.is_directory()) continue;
        const std::optional<WallTime> date = dayDirectoryDate(entry.path().filename().string());
        if (date && *date < cutoff) expired.push_back(entry.path());
    }
    for (const fs::path& directory : expired) fs::remove_all(directory);
}

}  // namespace

LogFileSink& LogFileSink::instance() {
    // Lives for the whole process; every line of the logger comes here and is
    // dropped until init has run.
    static LogFileSink* sink = [] {
        auto* created = new LogFileSink();
        Logger::setSink([created](const std::string& line) { created->append(line); });
        return created;
    }();
    return *sink;
}

LogFileSink::LogFileSink(CryptoService& crypto) : m_crypto(crypto) {}

Task<void> LogFileSink::init() {
    if (m_initialized) co_return;
    std::optional<fs::path> support = platform::applicationSupportDirectory();
    if (!support) throw std::runtime_error("No application support directory on this system");
    fs::path base = *support / directoryName;
    auto createDirectories = [support = *support, base] {
        platform::ensurePrivateDirectory(support);
        fs::create_directories(base);
    };
    co_await runOnWorker(createDirectories);
    if (m_initialized) co_return;  // a second init finished while this one waited
    m_baseDirectory = std::move(base);
    updateDay();
    m_initialized = true;
    m_tasks.spawn(sweepOldDays(), "log sweep");
}

fs::path LogFileSink::currentFile() const { return logfiles::logFileOf(m_baseDirectory / m_day, m_fileIndex); }

void LogFileSink::updateDay() {
    const WallTime now = Clock::current().now();
    // Most lines fall within the known day: no calendar arithmetic for them.
    if (!m_day.empty() && now >= m_dayBegins && now < m_dayEnds) return;
    const std::tm local = localDate(now);
    const std::string day = logfiles::dayDirectoryName(local);
    m_dayBegins = localMidnight(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    m_dayEnds = localMidnight(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday + 1);
    if (m_day == day) return;
    m_day = day;
    m_fileIndex = 1;
}

void LogFileSink::append(const std::string& line) {
    if (!m_initialized) return;
    updateDay();
    m_buffer += line;
    m_buffer += '\n';
    // Characters as UTF-16 code units, plus one for the line feed.
    m_bufferedCount += utf8::utf16Length(line) + 1;
    if (m_bufferedCount < flushThreshold) {
        // The flush comes 5 s after the last line. Instead of cancelling and
        // starting a timer for every line, the due time moves on and the
        // pending timer, when it fires before it, waits for the rest: the same
        // moment, at a fraction of the cost per line.
        m_flushDue = Clock::current().monotonicNow() + flushDelay;
        if (!m_flushTimer.pending()) armFlushTimer(flushDelay);
        return;
    }
    // At the threshold: flush at once. While a flush is under way, another
    // would return at once, so none is started; the lines wait for the next.
    if (!m_flushing) m_tasks.spawn(flush(), "log flush");
}

void LogFileSink::armFlushTimer(Millis delay) {
    m_flushTimer = Timer(delay, [this] { onFlushTimer(); });
}

void LogFileSink::onFlushTimer() {
    const auto now = Clock::current().monotonicNow();
    if (now < m_flushDue) {
        armFlushTimer(std::chrono::ceil<Millis>(m_flushDue - now));
        return;
    }
    m_tasks.spawn(flush(), "log flush");
}

Task<void> LogFileSink::flush() {
    if (!m_initialized || m_bufferedCount == 0 || m_flushing) co_return;
    m_flushing = true;
    m_flushTimer.cancel();
    std::string text = std::exchange(m_buffer, {});
    m_bufferedCount = 0;

    const std::string day = m_day;
    auto index = std::make_shared<int>(m_fileIndex);
    try {
        auto write = [crypto = &m_crypto, dayDirectory = m_baseDirectory / day, index, text = std::move(text)] {
            appendToDayFile(*crypto, dayDirectory, *index, text);
        };
        co_await runOnWorker(write);
    } catch (...) {
        // The lines of this flush are lost; the next flush tries the same file again.
    }
    // Keep an advanced index, unless the day moved on meanwhile (its index starts at 1).
    if (m_day == day) m_fileIndex = *index;
    m_flushing = false;

    // Lines that reached the threshold while this flush ran started no flush of
    // their own and armed no timer: without this they would wait for the next
    // line, however long that takes.
    if (m_bufferedCount >= flushThreshold) m_tasks.spawn(flush(), "log flush");
}

Task<void> LogFileSink::sweepOldDays() {
    const WallTime cutoff = Clock::current().now() - std::chrono::hours(24 * 14);
    try {
        auto sweep = [base = m_baseDirectory, cutoff] { removeDaysBefore(base, cutoff); };
        co_await runOnWorker(sweep);
    } catch (...) {
        // Old days stay until the next start.
    }
}

}  // namespace brevina
