/*
 * Formats log lines and delivers them to one sink and a set of listeners. The text is redacted,
 * stamped and formatted on the calling thread, so a line that waits in the queue keeps the time it
 * was logged. emit then calls the outlets directly on their home thread, or queues the line on
 * GLib's default main context. That context must run on the home thread, because the queued
 * callback goes through emit and its thread check again.
 */
#include "app/logging/logger.h"

#include "app/logging/log_redaction.h"
#include "app/logging/thread_handoff.h"

#include <glib.h>

#include <atomic>
#include <ctime>
#include <cstdio>
#include <map>
#include <thread>

namespace brevina {

namespace {
// The sink and the listeners belong to one thread, the loop's (the thread
// that set the sink, else the one that logged first): lines from other
// threads (the file server's) are handed to that loop and emitted there, in
// the order they were logged.
struct Outlets {
    Logger::LineListener sink;
    std::map<int, Logger::LineListener> listeners;
    int nextId = 1;
    std::thread::id home = std::this_thread::get_id();
};
// Never deleted, so a line logged while static objects are being destroyed still finds its
// outlets.
Outlets& outlets() {
    static auto* o = new Outlets();
    return *o;
}
// Null means the system clock. Relaxed order is enough, as the pointer publishes no other data.
std::atomic<WallTimeSource> timeSource{nullptr};

WallTime lineTime() {
    const WallTimeSource source = timeSource.load(std::memory_order_relaxed);
    return source ? source() : std::chrono::system_clock::now();
}
}  // namespace

void Logger::setTimeSource(WallTimeSource source) noexcept { timeSource.store(source, std::memory_order_relaxed); }

// Each label is three characters wide, hence the space after "OK"; the last return serves a value
// outside the enumerators.
std::string_view levelLabel(LogLevel level) {
    switch (level) {
        case LogLevel::debug: return "DBG";
        case LogLevel::info: return "INF";
        case LogLevel::success: return "OK ";
        case LogLevel::warn: return "WRN";
        case LogLevel::error: return "ERR";
    }
    return "???";
}

std::string Logger::formatTimestamp(WallTime time) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
    std::tm local{};
    localtime_r(&seconds, &local);
    auto sinceSecond = time - std::chrono::system_clock::from_time_t(seconds);
    auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(sinceSecond).count();
    // The conversion to whole seconds may land after the time itself: 300 ms before the epoch can
    // become second 0, leaving -300, which is shown as 000.
    if (millis < 0) millis = 0;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis % 1000));
    return buffer;
}

std::string Logger::formatLine(WallTime time, LogLevel level, const LogTag& tag, std::string_view message) {
    std::string line = formatTimestamp(time);
    line += ' ';
    line += tag.label();
    line += " [";
    line += levelLabel(level);
    line += "] ";
    line += message;
    return line;
}

void Logger::emit(std::string line) noexcept {
    try {
        auto& o = outlets();
        if (std::this_thread::get_id() != o.home) {
            // Always queued (g_main_context_invoke could run it right here).
            GSource* source = g_idle_source_new();
            // Idle sources start at a lower priority and would wait behind busier ones. With one
            // priority for all lines, they are dispatched in the order they were attached.
            g_source_set_priority(source, G_PRIORITY_DEFAULT);
            auto* queued = new std::string(std::move(line));
            handOff(queued);
            g_source_set_callback(
                source,
                [](gpointer data) -> gboolean {
                    takeOver(data);
                    Logger::emit(std::move(*static_cast<std::string*>(data)));
                    // Removing the source runs its destroy notify, which deletes the string; that
                    // also happens if the source is destroyed without having run.
                    return G_SOURCE_REMOVE;
                },
                queued, [](gpointer data) { delete static_cast<std::string*>(data); });
            g_source_attach(source, nullptr);
            // The context holds its own reference once the source is attached.
            g_source_unref(source);
            return;
        }
        if (o.sink) o.sink(line);
        // The map is ordered by id, so listeners hear a line in the order they were added. One
        // that throws ends the delivery of that line.
        for (auto& [id, listener] : o.listeners) listener(line);
    } catch (...) {
        // A logger that throws would turn a report into a failure.
    }
}

void Logger::log(LogLevel level, const LogTag& tag, std::string_view message) noexcept {
    try {
        emit(formatLine(lineTime(), level, tag, redactSecrets(message)));
    } catch (...) {
    }
}

void Logger::debug(const LogTag& tag, std::string_view message) noexcept { log(LogLevel::debug, tag, message); }
void Logger::info(const LogTag& tag, std::string_view message) noexcept { log(LogLevel::info, tag, message); }
void Logger::success(const LogTag& tag, std::string_view message) noexcept { log(LogLevel::success, tag, message); }
void Logger::warn(const LogTag& tag, std::string_view message) noexcept { log(LogLevel::warn, tag, message); }

void Logger::error(const LogTag& tag, std::string_view message, std::optional<std::string_view> errorText) noexcept {
    try {
        // Only an absent text skips the suffix; an empty one still adds ": ".
        if (!errorText) return log(LogLevel::error, tag, message);
        std::string text(message);
        text += ": ";
        text += *errorText;
        log(LogLevel::error, tag, text);
    } catch (...) {
    }
}

void Logger::error(const LogTag& tag, std::string_view message, const std::exception& error) noexcept {
    Logger::error(tag, message, std::string_view(error.what()));
}

void Logger::bootHeader(const LogTag& tag) noexcept {
    try {
        std::string line = formatTimestamp(lineTime());
        line += " --- ";
        line += tag.label();
        line += ": _boot() ---";
        emit(std::move(line));
    } catch (...) {
    }
}

void Logger::setSink(LineListener sink) {
    auto& o = outlets();
    o.sink = std::move(sink);
    // Moves delivery to the calling thread. The outlets have no lock, so set the sink before other
    // threads log.
    o.home = std::this_thread::get_id();
}

int Logger::addListener(LineListener listener) {
    auto& o = outlets();
    int id = o.nextId++;
    o.listeners[id] = std::move(listener);
    return id;
}

// An unknown or already removed id changes nothing.
void Logger::removeListener(int id) { outlets().listeners.erase(id); }

std::string describeError(std::exception_ptr error) {
    try {
        // Rethrowing is the way to reach the exception's type. A null pointer skips it and, like
        // an exception not derived from std::exception, ends at the fallback text.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

}  // namespace brevina
