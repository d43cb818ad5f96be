#include "app/bridge/bridge_dispatcher.h"

#include <utility>

#include "app/bridge/bridge_action.h"
#include "app/bridge/bridge_message.h"
#include "app/logging/logger.h"
#include "app/runtime/bounded_json.h"

namespace brevina {

namespace {

constexpr std::chrono::seconds bridgeConnectTimeout{30};
constexpr std::chrono::seconds bridgeReceiveTimeout{60};

// The first argument as a message object: a copy of it when it is an
// object, the parsed text when it is a string (which must hold an object or
// null). Absent means "reply nothing": the JSON text null, or another type.
std::optional<Json> messageObject(const Json& argument) {
    if (argument.is_object()) return argument;
    if (!argument.is_string()) return std::nullopt;
    Json parsed = parseJson(argument.get_ref<const std::string&>());  // invalid text: the call fails
    if (parsed.is_null()) return std::nullopt;
    if (!parsed.is_object())
        throw BridgeMessageError(std::string("A message must be a JSON object, not ") + parsed.type_name());
    return parsed;
}

// BATCH_READ's "reads": a list; null and absent give an empty list.
Json readsMember(Json& object) {
    auto it = object.find("reads");
    if (it == object.end() || it->is_null()) return Json::array();
    if (!it->is_array()) throw BridgeMessageError(std::string("\"reads\" must be a list, not ") + it->type_name());
    return std::move(*it);
}

// The page's call completes only after SAVE and DELETE have finished, with no value.
bool repliesNothing(BridgeActionFromSdk action) {
    return action == BridgeActionFromSdk::save || action == BridgeActionFromSdk::delete_;
}

// Text for the log of a value that should have been a string.
std::string textForm(const Json& value) {
    return value.is_string() ? value.get<std::string>() : value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A payload member read by the close and error reactions: absent when the
// payload is not an object or lacks it.
const Json* payloadMember(const BridgeMessage& message, const char* key) {
    if (!message.payload || !message.payload->is_object()) return nullptr;
    auto it = message.payload->find(key);
    if (it == message.payload->end() || it->is_null()) return nullptr;
    return &*it;
}

}  // namespace

BridgeDispatcher::BridgeDispatcher(std::shared_ptr<WebViewChannel> webView, BridgeReactions reactions,
                                   const ActionTable& table)
    : m_webView(std::move(webView)),
      m_reactions(std::move(reactions)),
      m_table(table),
      m_httpClient(createHttpClient(bridgeConnectTimeout, bridgeReceiveTimeout)) {}

BridgeDispatcher::~BridgeDispatcher() = default;

Task<std::optional<Json>> BridgeDispatcher::handleCall(std::vector<Json> arguments) {
    if (arguments.empty()) co_return std::nullopt;
    // Read as the call arrives, before any wait: the document that sent it.
    const std::uint64_t callerDocument = m_webView ? m_webView->currentDocument() : 0;

    // An object argument is taken over rather than copied: the message path
    // below reads it unchanged, which is the same as reading it again.
    Json& first = arguments.front();
    std::optional<Json> object = first.is_object() ? std::optional<Json>(std::move(first)) : messageObject(first);
    if (!object) co_return std::nullopt;

    const std::optional<std::string> actionText = optionalStringMember(*object, "action");
    const std::optional<BridgeActionFromSdk> action =
        actionText ? fromWire<BridgeActionFromSdk>(*actionText) : std::nullopt;
    const ActionHandler* handler = action ? m_table.find(*action) : nullptr;

    if (!handler) {
        // Shell messages, unknown actions and actions without a handler: the
        // reactions are plain functions, so this finishes before the reply;
        // its failures are logged and never reach the page.
        handleShellMessage(*object);
        co_return std::nullopt;
    }

    ActionInput input{*action, {}, Json::array(), callerDocument};
    switch (handlerInput(*action)) {
        case HandlerInput::message: input.message = BridgeMessage::fromJson(std::move(*object)); break;
        case HandlerInput::reads: input.reads = readsMember(*object); break;
        case HandlerInput::nothing:
        case HandlerInput::shellMessage: input.message.action = *actionText; break;
    }
    std::optional<Json> reply = co_await (*handler)(*this, std::move(input));
    if (repliesNothing(*action)) co_return std::nullopt;
    co_return std::move(reply);  // a segment reply can be megabytes: never copied
}

void BridgeDispatcher::startCall(std::vector<Json> arguments, CallCompletion done) {
    m_calls.spawn(runCall(std::move(arguments), std::move(done)), "bridge call");
}

Task<void> BridgeDispatcher::runCall(std::vector<Json> arguments, CallCompletion done) {
    std::optional<Json> reply;
    std::exception_ptr failure;
    try {
        reply = co_await handleCall(std::move(arguments));
    } catch (...) {
        failure = std::current_exception();
    }
    if (done) done(std::move(reply), failure);
}

void BridgeDispatcher::handleShellMessage(const Json& object) {
    try {
        reactToShellMessage(object);
    } catch (const std::exception& e) {
        Logger::error(LogTag::bridgeProto, "Error processing message", e);
    } catch (...) {
        Logger::error(LogTag::bridgeProto, "Error processing message", std::string_view("unknown error"));
    }
}

void BridgeDispatcher::reactToShellMessage(const Json& object) {
    const BridgeMessage message = BridgeMessage::fromJson(object);

    std::string line = "Bridge \u2190 " + message.action;
    if (message.url) line += " " + *message.url;
    if (message.path) line += " " + *message.path;
    Logger::debug(LogTag::bridgeProto, line);

    const std::optional<BridgeActionFromSdk> action = fromWire<BridgeActionFromSdk>(message.action);
    if (!action) {
        Logger::warn(LogTag::bridgeProto, "Unknown action: " + message.action);
        return;
    }
    switch (*action) {
        case BridgeActionFromSdk::ready:
            if (m_reactions.ready) m_reactions.ready();
            return;
        case BridgeActionFromSdk::navigate: {
            Json route = message.payload && message.payload->is_object()
                             ? *message.payload
                             : Json{{"route", message.payload.value_or(nullptr)}};
            if (m_reactions.navigate) m_reactions.navigate(std::move(route));
            return;
        }
        case BridgeActionFromSdk::close: {
            std::optional<std::string> reason = message.reason;
            if (!reason && message.payload && message.payload->is_object())
                reason = optionalStringMember(*message.payload, "reason");
            if (m_reactions.close) m_reactions.close(std::move(reason));
            return;
        }
        case BridgeActionFromSdk::error: {
            std::string text = "Unknown error";
            const Json* member = payloadMember(message, "error");
            if (message.error)
                text = *message.error;
            else if (member)
                text = textForm(*member);
            Logger::error(LogTag::bridge, "SDK ERROR: " + text);
            if (!message.error && member && !member->is_string())
                throw BridgeMessageError("\"error\" must be a string, not " + std::string(member->type_name()));
            if (m_reactions.error) m_reactions.error(std::move(text));
            return;
        }
        default:
            // An action of the table whose group has no handler registered.
            Logger::warn(LogTag::bridgeProto, "Unknown action: " + message.action);
            return;
    }
}

std::string BridgeDispatcher::pushScript(const Json& message) {
    const std::string json = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    return "        if (window.SdkReceiveMessage) {\n"
           "          window.SdkReceiveMessage(" + json + ");\n"
           "        } else {\n"
           "          window.postMessage(" + json + ", '*');\n"
           "        }\n"
           "      ";
}

Task<void> BridgeDispatcher::pushToPage(Json message, std::optional<std::uint64_t> document) {
    if (!m_webView) co_return;
    std::shared_ptr<WebViewChannel> webView = m_webView;  // kept alive across the evaluation
    if (document)
        co_await webView->evaluateScriptIn(*document, pushScript(message));
    else
        co_await webView->evaluateScript(pushScript(message));
}

}  // namespace brevina
