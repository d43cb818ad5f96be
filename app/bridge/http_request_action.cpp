/*
 * Performs an HTTP request on behalf of the page and returns status, headers and body as JSON. The
 * handler requires a URL, lets buildRequest turn the message into a request, awaits the
 * dispatcher's client and encodes the body as base64 or text. An HTTP error status is an ordinary
 * reply, while an exception is logged and answered with status 0.
 */
#include "app/bridge/http_request_action.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <utility>

#include "app/bridge/body_limit.h"
#include "app/bridge/bridge_dispatcher.h"
#include "app/bridge/handler_reply.h"
#include "app/bridge/utf8_text.h"
#include "app/net/http_client.h"
#include "app/storage/base64.h"

namespace brevina {

namespace {

std::string upperCase(std::string text) {
    // Taking the character as unsigned char matters: toupper is undefined for negative values,
    // which bytes above 127 can be as plain char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool wantsBytes(const std::optional<Json>& payload) {
    if (!payload || !payload->is_object()) return false;
    auto it = payload->find("responseType");
    return it != payload->end() && it->is_string() && it->get_ref<const std::string&>() == "bytes";
}

bool namesContentType(const HttpHeaders& headers) {
    return std::any_of(headers.begin(), headers.end(),
                       [](const auto& header) { return strcasecmp(header.first.c_str(), "content-type") == 0; });
}

// Requires message.url to be set, and moves the headers out of the message.
HttpRequest buildRequest(BridgeMessage& message) {
    HttpRequest request;
    request.method = upperCase(message.method.value_or("GET"));
    request.url = *message.url;
    if (message.headers) request.headers = std::move(*message.headers);
    if (message.body) {
        // A string is sent unchanged and gets no Content-Type here; an object such as {"a": 1} is
        // sent as {"a":1}.
        if (message.body->is_string()) {
            request.body = message.body->get<std::string>();
        } else {
            // Any other JSON value travels as JSON text, labelled as JSON unless the page named a type.
            request.body = message.body->dump(-1, ' ', false, Json::error_handler_t::replace);
            if (!namesContentType(request.headers)) request.headers.emplace_back("Content-Type", "application/json");
        }
    }
    request.responseType = wantsBytes(message.payload) ? ResponseType::bytes : ResponseType::text;
    // Accepts each status, so a 404 reaches the page with its body and does not end as an error.
    request.validateStatus = [](int) { return true; };
    request.maxBodyBytes = maxInMemoryBodyBytes;
    return request;
}

// Header names in lower case (HTTP names are case-insensitive), repeated ones
// joined with ", " in arrival order.
Json joinedHeaders(const HttpHeaders& headers) {
    Json joined = Json::object();
    for (const auto& [name, value] : headers) {
        // A new key starts as null, which marks the first value: "X-A: 1" and "x-a: 2" give "x-a":
        // "1, 2".
        Json& entry = joined[lowerCase(name)];
        entry = entry.is_null() ? value : entry.get<std::string>() + ", " + value;
    }
    return joined;
}

}  // namespace

Task<ActionReply> handleDartHttpRequest(BridgeDispatcher& dispatcher, ActionInput input) {
    BridgeMessage& message = input.message;
    if (!message.url) co_return Json{{"status", 0}, {"error", "Missing url"}};

    std::exception_ptr failure;
    try {
        HttpRequest request = buildRequest(message);
        // Noted before the request is moved into send.
        const bool bytes = request.responseType == ResponseType::bytes;
        HttpResponse response = co_await dispatcher.httpClient().send(std::move(request));
        Json reply = Json::object();
        reply["status"] = response.status;
        reply["payload"] = bytes ? base64::encode(response.body) : decodeUtf8Lossy(std::move(response.body));
        // Swapping releases the buffer, where clear() would usually keep its capacity.
        std::string().swap(response.body);  // the encoded copy is all that is needed from here on
        reply["headers"] = joinedHeaders(response.headers);
        co_return std::move(reply);
    } catch (...) {
        failure = std::current_exception();
    }
    logHandlerError(wireString(BridgeActionFromSdk::dartHttpRequest), failure);
    // Status 0 is no HTTP status, so the page can tell a failed request from a server's answer.
    co_return Json{{"status", 0}, {"error", errorText(failure)}};
}

std::vector<ActionRow> httpRequestActionRows() {
    return {{BridgeActionFromSdk::dartHttpRequest, handleDartHttpRequest}};
}

}  // namespace brevina
