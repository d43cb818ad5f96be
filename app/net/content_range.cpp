/*
 * Parses range fields strictly, rejecting a value as a whole instead of returning the parts that
 * could be read.
 */
#include "app/net/content_range.h"

#include <charconv>

namespace brevina {

std::optional<std::uint64_t> parseDecimal(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // An overflowing number sets the error, and "12x" stops before the end of the text; signs and
    // spaces are not accepted either.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

std::optional<ContentRange> parseContentRange(std::string_view value) {
    if (!value.starts_with("bytes ")) return std::nullopt;
    value.remove_prefix(6);
    const std::size_t dash = value.find('-');
    const std::size_t slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return std::nullopt;
    const auto first = parseDecimal(value.substr(0, dash));
    const auto last = parseDecimal(value.substr(dash + 1, slash - dash - 1));
    const std::string_view totalText = value.substr(slash + 1);
    // Both "*" and a bad number leave the total absent; the check below tells them apart by the
    // text.
    const auto total = totalText == "*" ? std::nullopt : parseDecimal(totalText);
    // "bytes 0-99/200" gives 0, 99 and 200; "bytes 9-5/200" fails because the last byte precedes
    // the first.
    if (!first || !last || *last < *first || (totalText != "*" && !total)) return std::nullopt;
    return ContentRange{*first, *last, total};
}

}  // namespace brevina
