// Parsing JSON text that comes from outside, with its nesting bounded.
//
// The parser itself is iterative, but copying a value and dump() recurse once
// per level: on a thread's 8 MiB stack a copy dies at about 58,000 to 75,000
// levels (optimised builds), 12,000 (unoptimised) and 4,400 (AddressSanitizer),
// dump() somewhat deeper. Every
// document from outside (the configuration, stored records, the page's
// messages, JSON bodies of HTTP responses) is parsed here, so that no value
// deeper than maxJsonDepth ever exists in the program. Real documents nest a
// few levels; the limit is far above them and far below a crash.
//
// Free functions, no state: callable from any thread.
#pragma once

#include <cstddef>
#include <string_view>

#include "app/runtime/json.h"

namespace brevina {

// The deepest nesting of arrays and objects accepted: a top-level array is one level.
inline constexpr std::size_t maxJsonDepth = 512;

// Parses `text` as one JSON value. Text that is not JSON, and JSON nested
// deeper than maxJsonDepth, raise Json::parse_error alike.
Json parseJson(std::string_view text);

// The same, but a failure gives a discarded value (Json::is_discarded) instead of an error.
Json parseJsonOrDiscarded(std::string_view text);

}  // namespace brevina
