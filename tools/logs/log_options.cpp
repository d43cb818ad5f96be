/*
 * Turns the arguments of brevina-logs into LogOptions in one pass from left to right. Flags are
 * matched first, then each option that takes a value, and days are converted at once to directory
 * names, so the range check at the end can compare plain text. Bad input ends the parse with a
 * UsageError.
 */
#include "tools/logs/log_options.h"

#include <string_view>

#include "app/storage/log_file_sink.h"

namespace brevina::logs {

namespace {

// Empty text is refused too, although the loop finds no wrong character in it.
bool allDigits(std::string_view text) {
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return !text.empty();
}

// Relies on mktime to bring an out-of-range day back into the calendar: 1 March 2024 less one day
// is day 0 of March, which becomes 29 February. The -1 lets mktime work out daylight saving for
// the new date.
std::tm shiftedDay(std::tm day, int days) {
    day.tm_mday += days;
    day.tm_hour = 12;  // away from midnight, so a daylight-saving change cannot move the date
    day.tm_isdst = -1;
    std::mktime(&day);
    return day;
}

// The value of an option given as "--name VALUE" or "--name=VALUE".
std::optional<std::string> valueOf(const std::string& name, const std::vector<std::string>& arguments, std::size_t& i) {
    const std::string& argument = arguments[i];
    if (argument == name) {
        if (i + 1 >= arguments.size()) throw UsageError(name + " needs a value");
        // Steps the caller's index onto the value, so its loop does not read the value as an
        // argument of its own.
        return arguments[++i];
    }
    // The "=" is part of the match, so "--directory" is not taken for "--dir". "--dir=" gives an
    // empty value, not an absent one.
    if (argument.starts_with(name + "=")) return argument.substr(name.size() + 1);
    return std::nullopt;
}

std::string dayOption(const std::string& name, const std::string& value, const std::tm& today) {
    std::optional<std::string> day = dayFromText(value, today);
    if (!day) throw UsageError(name + " takes YYYY-MM-DD, YYMMDD, today or yesterday, not '" + value + "'");
    return *day;
}

}  // namespace

const char* const usageText =
    "usage: brevina-logs [--dir DIR] [--since DAY] [--until DAY] [--follow]\n"
    "\n"
    "Prints the lines of the Brevina application's encrypted day log files, oldest first,\n"
    "each with its date in front.\n"
    "\n"
    "  --dir DIR      the application support directory (default: $XDG_DATA_HOME/com.brevina.LmsApp,\n"
    "                 else ~/.local/share/com.brevina.LmsApp), or its log directory k9m2x7f4\n"
    "  --since DAY    the first day to print (inclusive)\n"
    "  --until DAY    the last day to print (inclusive)\n"
    "  --follow       keep running and print new lines as the application writes them\n"
    "  --help         this text\n"
    "\n"
    "DAY is YYYY-MM-DD, YYMMDD, today or yesterday. A file that does not decrypt is named on\n"
    "standard error and skipped; the exit status is then 1. Usage errors exit with 2.\n";

std::optional<std::string> dayFromText(const std::string& text, const std::tm& today) {
    if (text == "today") return logfiles::dayDirectoryName(today);
    if (text == "yesterday") return logfiles::dayDirectoryName(shiftedDay(today, -1));

    std::string name;
    // The century must be 20 because the name keeps only two digits of the year: 2024-03-05
    // becomes 240305, and 1924-03-05 would become the same.
    if (text.size() == 10 && text[4] == '-' && text[7] == '-' && text.starts_with("20")) {
        const std::string digits = text.substr(2, 2) + text.substr(5, 2) + text.substr(8, 2);
        if (!allDigits(text.substr(0, 4)) || !allDigits(digits)) return std::nullopt;
        name = digits;
    } else if (text.size() == 6 && allDigits(text)) {
        name = text;
    } else {
        return std::nullopt;
    }
    // Both written forms come through here, since six digits need not form a date.
    if (!logfiles::dayDirectoryDate(name)) return std::nullopt;
    return name;
}

LogOptions parseLogOptions(const std::vector<std::string>& arguments, const std::tm& today) {
    LogOptions options;
    // A repeated option replaces the earlier value. Help does not stop the loop, so a wrong
    // argument after it still raises an error.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            options.help = true;
        } else if (argument == "--follow" || argument == "-f") {
            options.follow = true;
        } else if (auto dir = valueOf("--dir", arguments, i)) {
            if (dir->empty()) throw UsageError("--dir needs a directory");
            options.directory = *dir;
        } else if (auto since = valueOf("--since", arguments, i)) {
            options.sinceDay = dayOption("--since", *since, today);
        } else if (auto until = valueOf("--until", arguments, i)) {
            options.untilDay = dayOption("--until", *until, today);
        } else {
            throw UsageError("unknown argument '" + argument + "' (see --help)");
        }
    }
    // Checked after the loop because the two options may come in either order. YYMMDD text sorts
    // by date, and equal days are allowed and select that single day.
    if (options.sinceDay && options.untilDay && *options.sinceDay > *options.untilDay)
        throw UsageError("--since is after --until");
    return options;
}

}  // namespace brevina::logs
