/*
 * Reads typed members of a JSON payload for the action handlers. The readers for non-string
 * members share one lookup that folds absent and null into a null pointer, so the fallback is
 * settled before any type is checked. The string readers build on optionalStringMember instead.
 */
#include "app/bridge/payload_fields.h"

#include <cmath>
#include <limits>

namespace brevina {

namespace {

// The member, or null when it is absent or null.
const Json* presentMember(const Json& payload, std::string_view key) {
    auto it = payload.find(key);
    if (it == payload.end() || it->is_null()) return nullptr;
    // Points into the payload itself, so the result is good only while the payload lives
    // unchanged.
    return &*it;
}

// Being noreturn, it lets callers use the value right after the check. A "delayMs" of "5" gives:
// "delayMs" must be a number, not string.
[[noreturn]] void wrongType(std::string_view key, std::string_view expected, const Json& value) {
    throw BridgeMessageError("\"" + std::string(key) + "\" must be " + std::string(expected) + ", not " +
                             value.type_name());
}

}  // namespace

std::optional<std::string> nonEmptyStringMember(const Json& payload, std::string_view key) {
    std::optional<std::string> value = optionalStringMember(payload, key);
    if (value && value->empty()) return std::nullopt;
    return value;
}

std::string stringMember(const Json& payload, std::string_view key, std::string fallback) {
    return optionalStringMember(payload, key).value_or(std::move(fallback));
}

bool booleanMember(const Json& payload, std::string_view key, bool fallback) {
    const Json* value = presentMember(payload, key);
    if (!value) return fallback;
    if (!value->is_boolean()) wrongType(key, "a boolean", *value);
    return value->get<bool>();
}

std::int64_t integerMember(const Json& payload, std::string_view key, std::int64_t fallback) {
    const Json* value = presentMember(payload, key);
    if (!value) return fallback;
    if (value->is_number_integer()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) return std::numeric_limits<std::int64_t>::max();
    if (!value->is_number_float()) wrongType(key, "a number", *value);
    // -2.7 becomes -2. The bounds below are 2^63 and its negative as doubles, tested before the
    // cast because casting a double outside the target range is undefined; 1e19 gives the maximum.
    const double number = std::trunc(value->get<double>());
    if (number >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
    if (number <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(number);
}

std::vector<std::string> stringListMember(const Json& payload, std::string_view key) {
    std::vector<std::string> values;
    const Json* list = presentMember(payload, key);
    if (!list) return values;
    if (!list->is_array()) wrongType(key, "a list of strings", *list);
    for (const Json& item : *list) {
        // One item of another type rejects the whole list; no partial list is returned.
        if (!item.is_string()) wrongType(key, "a list of strings", *list);
        values.push_back(item.get<std::string>());
    }
    return values;
}

Json objectMember(const Json& payload, std::string_view key) {
    const Json* value = presentMember(payload, key);
    if (!value) return Json::object();
    if (!value->is_object()) wrongType(key, "an object", *value);
    // A copy, so it may outlive the payload.
    return *value;
}

}  // namespace brevina
