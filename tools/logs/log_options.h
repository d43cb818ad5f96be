// The command line of brevina-logs: which log directory, which days, and
// whether to keep following the files as the program flushes new lines.
#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace brevina::logs {

struct LogOptions {
    std::optional<std::filesystem::path> directory;  // absent: the user's support directory
    std::optional<std::string> sinceDay;              // day directory names, YYMMDD, inclusive
    std::optional<std::string> untilDay;
    bool follow = false;
    bool help = false;
};

// A command line that cannot be followed; what() is one line for the user.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `today` resolves "today" and "yesterday". Throws UsageError.
LogOptions parseLogOptions(const std::vector<std::string>& arguments, const std::tm& today);

// A day given as YYYY-MM-DD, YYMMDD, "today" or "yesterday", as a day
// directory name; absent when it is none of these or no such date.
std::optional<std::string> dayFromText(const std::string& text, const std::tm& today);

extern const char* const usageText;

}  // namespace brevina::logs
