/*
 * Splits a time into whole seconds, which gmtime_r turns into calendar fields, and a microsecond
 * fraction, then appends the text piece by piece to one buffer, with n as the write position.
 */
#include "app/storage/iso_time.h"

#include <cstdio>
#include <ctime>

namespace brevina {

std::string formatIsoUtc(WallTime time) {
    using namespace std::chrono;
    // Rounding down, not toward zero, keeps the fraction non-negative before 1970: -1 microsecond
    // becomes second -1 and fraction 999999, printed as 1969-12-31T23:59:59.999999Z.
    const auto micros = floor<microseconds>(time.time_since_epoch());
    const auto wholeSeconds = floor<seconds>(micros);
    const auto fraction = (micros - wholeSeconds).count();  // 0 .. 999999
    const std::time_t t = static_cast<std::time_t>(wholeSeconds.count());
    std::tm utc{};
    gmtime_r(&t, &utc);
    const long long year = 1900LL + utc.tm_year;
    char buffer[64];
    int n;
    // Years outside 0..9999 take a sign and six digits, as ISO 8601 extends them.
    if (year >= 0 && year <= 9999)
        n = std::snprintf(buffer, sizeof buffer, "%04lld", year);
    else
        n = std::snprintf(buffer, sizeof buffer, "%c%06lld", year < 0 ? '-' : '+', year < 0 ? -year : year);
    n += std::snprintf(buffer + n, sizeof buffer - n, "-%02d-%02dT%02d:%02d:%02d.%03d", utc.tm_mon + 1, utc.tm_mday,
                       utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(fraction / 1000));
    // A fraction of 120000 ends after "120"; 123456 adds "456".
    if (fraction % 1000 != 0) n += std::snprintf(buffer + n, sizeof buffer - n, "%03d", static_cast<int>(fraction % 1000));
    std::snprintf(buffer + n, sizeof buffer - n, "Z");
    return buffer;
}

}  // namespace brevina
