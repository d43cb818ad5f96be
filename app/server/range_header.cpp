/*
 * Turns an optional Range header and a file size into an answer: the whole file, one span with
 * both ends inclusive, or unsatisfiable. Text that is not a number where one is needed raises
 * RangeHeaderError instead, so callers meet both a returned refusal and an exception.
 */
#include "app/server/range_header.h"

#include <limits>

namespace brevina {

namespace {

constexpr std::string_view bytesUnit = "bytes=";

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A decimal integer, blanks around it allowed; anything else raises.
std::uint64_t parseNumber(std::string_view text) {
    text = trimBlanks(text);
    if (text.empty()) throw RangeHeaderError("Range header number is empty");
    constexpr std::uint64_t limit = std::numeric_limits<std::int64_t>::max();
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') throw RangeHeaderError("Range header number is not a decimal integer");
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so value never overflows: at 922337203685477580 a next digit
        // of 7 just reaches the limit, while 8 raises.
        if (value > (limit - digit) / 10) throw RangeHeaderError("Range header number is too large");
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

RangeAnswer answerRange(std::optional<std::string_view> header, std::uint64_t size) {
    if (!header || !header->starts_with(bytesUnit)) return {RangeAnswerKind::wholeFile};
    const RangeAnswer unsatisfiable{RangeAnswerKind::unsatisfiable};

    // Exactly one "-": "a-b", "a-" or "-n". A list ("0-1,5-6") has more.
    const std::string_view rangeText = header->substr(bytesUnit.size());
    const std::size_t dash = rangeText.find('-');
    if (dash == std::string_view::npos || rangeText.find('-', dash + 1) != std::string_view::npos) return unsatisfiable;
    const std::string_view firstPart = rangeText.substr(0, dash);
    const std::string_view secondPart = rangeText.substr(dash + 1);

    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (firstPart.empty()) {
        const std::uint64_t suffix = parseNumber(secondPart);
        // An empty file has no last byte, and size - 1 would wrap around.
        if (suffix == 0 || size == 0) return unsatisfiable;
        // For a file of 1,000 bytes, "-200" gives 800 to 999, and "-5000" starts at 0.
        first = suffix >= size ? 0 : size - suffix;
        last = size - 1;
    } else {
        first = parseNumber(firstPart);
        // An open end such as "500-" takes the largest value, which passes the order check and is
        // then cut to the last byte.
        last = secondPart.empty() ? std::numeric_limits<std::uint64_t>::max() : parseNumber(secondPart);
        if (first >= size || first > last) return unsatisfiable;
        if (last >= size) last = size - 1;
    }
    return {RangeAnswerKind::partial, first, last};
}

}  // namespace brevina
