/*
 * Keeps the port as one line of decimal text, written by recordPort and read back by
 * readRecordedPort, which treats a record it cannot use as absent.
 */
#include "app/server/port_record.h"

#include <charconv>
#include <string>

#include "app/runtime/file_io.h"

namespace brevina {

std::filesystem::path portRecordPath(const std::filesystem::path& storageRoot) {
    return storageRoot / "local-server-port";
}

Task<std::optional<int>> readRecordedPort(std::filesystem::path storageRoot) {
    std::optional<std::string> text;
    try {
        text = co_await readFileIfExists(portRecordPath(storageRoot));
    } catch (const std::exception&) {
        co_return std::nullopt;  // an unreadable record is no record
    }
    if (!text) co_return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == ' ')) text->pop_back();
    int port = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), port);
    // from_chars stops at the first non-digit, so the end check is what rejects "8443x"; empty
    // text and numbers too large for an int come back as an error.
    if (error != std::errc() || end != text->data() + text->size()) co_return std::nullopt;
    // Ports below 1024 need privileges; the system never hands them out for port 0.
    if (port < 1024 || port > 65535) co_return std::nullopt;
    co_return port;
}

Task<void> recordPort(std::filesystem::path storageRoot, int port) {
    // The reader strips this newline before parsing.
    co_await writeFileAtomically(portRecordPath(storageRoot), std::to_string(port) + "\n");
}

}  // namespace brevina
