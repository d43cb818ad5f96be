// brevina-logs: prints the Brevina application's encrypted day log files.
//
//   brevina-logs [--dir DIR] [--since DAY] [--until DAY] [--follow]
//
// Exit status: 0 when every file decrypted, 1 when one did not (it is named on
// standard error and the others still print) or there is no log directory,
// 2 for a command line that cannot be followed.
#include <cstdio>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "app/platform/support_directory.h"
#include "app/storage/crypto_service.h"
#include "app/storage/log_file_sink.h"
#include "tools/logs/log_options.h"
#include "tools/logs/log_reader.h"

namespace fs = std::filesystem;
using namespace brevina;

namespace {

constexpr auto followInterval = std::chrono::milliseconds(250);

std::tm localToday() {
    const std::time_t now = std::time(nullptr);
    std::tm today{};
    localtime_r(&now, &today);
    return today;
}

// The log directory: DIR/k9m2x7f4, or DIR itself when it is that directory.
std::optional<fs::path> logDirectoryIn(const fs::path& directory) {
    std::error_code error;
    if (fs::is_directory(directory / LogFileSink::directoryName, error)) return directory / LogFileSink::directoryName;
    if (directory.filename() == LogFileSink::directoryName && fs::is_directory(directory, error)) return directory;
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    logs::LogOptions options;
    try {
        options = logs::parseLogOptions(std::vector<std::string>(argv + 1, argv + argc), localToday());
    } catch (const logs::UsageError& e) {
        std::fprintf(stderr, "brevina-logs: %s\n", e.what());
        return 2;
    }
    if (options.help) {
        std::fputs(logs::usageText, stdout);
        return 0;
    }

    std::optional<fs::path> directory = options.directory;
    if (!directory) directory = platform::applicationSupportDirectory();
    if (!directory) {
        std::fprintf(stderr, "brevina-logs: no support directory (neither XDG_DATA_HOME nor HOME is set); use --dir\n");
        return 1;
    }
    std::optional<fs::path> logDirectory = logDirectoryIn(*directory);
    if (!logDirectory) {
        std::fprintf(stderr, "brevina-logs: no log directory %s in %s\n", LogFileSink::directoryName,
                     directory->c_str());
        return 1;
    }

    try {
        CryptoService crypto;
        crypto.initNow();
        logs::LogReader reader(crypto, *logDirectory, {options.sinceDay, options.untilDay}, stdout, stderr);
        const bool allRead = reader.printNew();
        if (options.follow) reader.follow(followInterval);
        return allRead ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "brevina-logs: %s\n", e.what());
        return 1;
    }
}
