// Reading typed members of an action's payload object. A member that is
// absent or null takes the fallback; a member of another type raises
// BridgeMessageError naming it (see optionalStringMember for strings).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge/bridge_message.h"
#include "app/runtime/json.h"

namespace brevina {

// A string member that is absent, null or empty counts as missing.
std::optional<std::string> nonEmptyStringMember(const Json& payload, std::string_view key);
std::string stringMember(const Json& payload, std::string_view key, std::string fallback);
bool booleanMember(const Json& payload, std::string_view key, bool fallback);
// A number, truncated toward zero and held within the signed 64-bit range.
std::int64_t integerMember(const Json& payload, std::string_view key, std::int64_t fallback);
// A list whose items are all strings; absent or null give an empty list.
std::vector<std::string> stringListMember(const Json& payload, std::string_view key);
// An object member; absent or null give an empty object.
Json objectMember(const Json& payload, std::string_view key);

}  // namespace brevina
