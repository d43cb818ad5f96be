// BridgeMessage: one message of the page, parsed from a JSON object.
//
// Every field but `action` is optional. A missing key and a null value both
// leave a field absent. A "string" field holding another JSON type, or
// "headers" that is not an object of strings, makes the parse fail with
// BridgeMessageError; "payload" and "body" are taken as they are; unknown keys
// are ignored.
#pragma once

#include <utility>
#include <vector>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/runtime/json.h"

namespace brevina {

// A message (or a member of it) that does not have the expected shape.
class BridgeMessageError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

struct BridgeMessage {
    std::string action;  // "" when the key is absent or null
    std::optional<std::string> namespace_;
    std::optional<std::string> projectId;
    std::optional<std::string> key;
    std::optional<Json> payload;
    std::optional<std::string> requestId;  // carried, never used
    std::optional<std::string> path;
    std::optional<std::string> etag;
    std::optional<std::string> reason;
    std::optional<std::string> error;
    std::optional<std::string> url;
    std::optional<std::string> method;
    std::optional<std::vector<std::pair<std::string, std::string>>> headers;  // in the page's order
    std::optional<Json> body;

    // Raises BridgeMessageError when `object` is not an object or a field has the wrong type.
    static BridgeMessage fromJson(const Json& object);
    // The same, taking the "payload" and "body" values over without copying them.
    static BridgeMessage fromJson(Json&& object);

    // {"action", then each present field in the order above}.
    Json toJson() const;
    // "BridgeMessage(action: A, namespace: N, projectId: P, key: K, requestId: R)", absent fields as "null".
    std::string toString() const;
};

// Reads an optional string member of a JSON object: absent or null give
// absent, another type raises BridgeMessageError naming the member.
std::optional<std::string> optionalStringMember(const Json& object, std::string_view key);
// The same without a copy: null when absent; the reference lives as long as `object`.
const std::string* stringMemberRef(const Json& object, std::string_view key);

}  // namespace brevina
