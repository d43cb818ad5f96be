/*
 * Turns a page's JSON object into a BridgeMessage and back, checking field types on the way in.
 * Both fromJson overloads run the parse template, and the kind of reference they pass decides
 * whether payload and body are copied or moved out. String fields are copied from what
 * stringMemberRef finds, and member beneath it folds a missing key and a null into one case. A
 * wrong type raises before parse returns, so a caller gets a whole message or none.
 */
#include "app/bridge/bridge_message.h"

#include <utility>

namespace brevina {

namespace {

// For {"url": 5} the text is "url" must be a string, not number, with the key in quotes.
std::string typeError(std::string_view key, std::string_view expected, const Json& value) {
    return "\"" + std::string(key) + "\" must be " + std::string(expected) + ", not " + value.type_name();
}

// The pointer refers into `object`, so it must not outlive it or be used after that member is
// moved out.
const Json* member(const Json& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

// An empty object gives a present but empty list, which toJson writes back as {}; only a missing
// or null "headers" gives std::nullopt.
std::optional<std::vector<std::pair<std::string, std::string>>> headersMember(const Json& object) {
    const Json* value = member(object, "headers");
    if (!value) return std::nullopt;
    if (!value->is_object()) throw BridgeMessageError(typeError("headers", "an object of strings", *value));
    std::vector<std::pair<std::string, std::string>> headers;
    for (const auto& [name, v] : value->items()) {
        // A null is not skipped here as it is for a field: {"headers": {"X": null}} raises, naming
        // "headers.X".
        if (!v.is_string()) throw BridgeMessageError(typeError("headers." + name, "a string", v));
        headers.emplace_back(name, v.get<std::string>());
    }
    return headers;
}

// Takes a member that may be any JSON value, moving it out when allowed.
template <typename J>
std::optional<Json> anyMember(J&& object, std::string_view key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    // J&& is an rvalue reference only when the caller passed a temporary or a moved object; a
    // const Json& takes the copying branch.
    if constexpr (std::is_rvalue_reference_v<J&&>)
        return std::move(*it);
    else
        return *it;
}

template <typename J>
BridgeMessage parse(J&& object) {
    if (!object.is_object()) throw BridgeMessageError(std::string("A message must be a JSON object, not ") + object.type_name());
    BridgeMessage m;
    m.action = optionalStringMember(object, "action").value_or("");
    m.namespace_ = optionalStringMember(object, "namespace");
    m.projectId = optionalStringMember(object, "projectId");
    m.key = optionalStringMember(object, "key");
    m.requestId = optionalStringMember(object, "requestId");
    m.path = optionalStringMember(object, "path");
    m.etag = optionalStringMember(object, "etag");
    m.reason = optionalStringMember(object, "reason");
    m.error = optionalStringMember(object, "error");
    m.url = optionalStringMember(object, "url");
    m.method = optionalStringMember(object, "method");
    m.headers = headersMember(object);
    // Taken last so that a failed parse above never leaves a half-moved object.
    m.payload = anyMember(std::forward<J>(object), "payload");
    // Forwarding `object` a second time is sound because anyMember moves out just the value under
    // its key, not the whole object.
    m.body = anyMember(std::forward<J>(object), "body");
    return m;
}

void putString(Json& out, const char* key, const std::optional<std::string>& value) {
    if (value) out[key] = *value;
}

std::string orNull(const std::optional<std::string>& value) { return value ? *value : "null"; }

}  // namespace

const std::string* stringMemberRef(const Json& object, std::string_view key) {
    const Json* value = member(object, key);
    if (!value) return nullptr;
    if (!value->is_string()) throw BridgeMessageError(typeError(key, "a string", *value));
    return &value->get_ref<const std::string&>();
}

// The copy makes the result independent of `object`, unlike the pointer from stringMemberRef.
std::optional<std::string> optionalStringMember(const Json& object, std::string_view key) {
    const std::string* value = stringMemberRef(object, key);
    if (!value) return std::nullopt;
    return *value;
}

BridgeMessage BridgeMessage::fromJson(const Json& object) { return parse(object); }

// After success the caller's object still has its keys, but the payload and body values have been
// moved from; after a BridgeMessageError it is unchanged.
BridgeMessage BridgeMessage::fromJson(Json&& object) { return parse(std::move(object)); }

Json BridgeMessage::toJson() const {
    Json out = Json::object();
    // Written even when empty, so a message parsed from {} comes back as {"action": ""}.
    out["action"] = action;
    putString(out, "namespace", namespace_);
    putString(out, "projectId", projectId);
    putString(out, "key", key);
    if (payload) out["payload"] = *payload;
    putString(out, "requestId", requestId);
    putString(out, "path", path);
    putString(out, "etag", etag);
    putString(out, "reason", reason);
    putString(out, "error", error);
    putString(out, "url", url);
    putString(out, "method", method);
    if (headers) {
        Json h = Json::object();
        for (const auto& [name, value] : *headers) h[name] = value;
        out["headers"] = std::move(h);
    }
    if (body) out["body"] = *body;
    return out;
}

// Payload, headers and body are left out of the text, and a field holding the word null reads the
// same as an absent one.
std::string BridgeMessage::toString() const {
    return "BridgeMessage(action: " + action + ", namespace: " + orNull(namespace_) + ", projectId: " +
           orNull(projectId) + ", key: " + orNull(key) + ", requestId: " + orNull(requestId) + ")";
}

}  // namespace brevina
