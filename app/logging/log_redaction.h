// The last guard against secrets in log lines. Every line passes through
// redactSecrets before it is formatted, whatever wrote it (an error text, a
// url in a message): the query of every url, which for signed media urls is
// a credential, and the token of every stream URL ("/stream/<token>/...") are
// replaced by "…". Keys and ivs are never handed to the logger in the first
// place; a test searches the lines of the stream and bridge tests for them.
#pragma once

#include <string>
#include <string_view>

namespace brevina {

inline constexpr std::string_view redactedMark = "\u2026";

std::string redactSecrets(std::string_view text);

}  // namespace brevina
