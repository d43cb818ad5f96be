/*
 * Turns exceptions from action handlers into logged replies for the page. The wrapper made by
 * replyingFailures awaits the handler, captures what it throws, and then either rethrows an
 * argument error or passes the exception to logAndReplyFailure, which uses one text for both log
 * and reply.
 */
#include "app/bridge/handler_reply.h"

#include <utility>

#include "app/logging/logger.h"

namespace brevina {

Json successReply() { return Json{{"success", true}}; }

Json failureReply(std::string_view errorText) {
    Json reply = Json::object();
    reply["success"] = false;
    reply["error"] = std::string(errorText);
    return reply;
}

std::string errorText(const std::exception_ptr& error) { return describeError(error); }

void logHandlerError(std::string_view logMessage, const std::exception_ptr& error) {
    const std::string text = errorText(error);
    Logger::error(LogTag::bridge, logMessage, std::string_view(text));
}

Json logAndReplyFailure(BridgeActionFromSdk action, const std::exception_ptr& error) {
    logHandlerError(wireString(action), error);
    return failureReply(errorText(error));
}

namespace {

// Rethrowing is the way to learn the type behind an exception_ptr, which must not be null here.
bool isArgumentError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const BridgeMessageError&) {
        return true;
    } catch (...) {
        return false;
    }
}

Task<ActionReply> runReplyingFailures(ActionHandler handler, ArgumentErrors argumentErrors,
                                      BridgeDispatcher& dispatcher, ActionInput input) {
    // Copied first, because `input` is moved into the handler and the failure path still needs the
    // action.
    const BridgeActionFromSdk action = input.action;
    std::exception_ptr failure;
    try {
        ActionReply reply = co_await handler(dispatcher, std::move(input));
        co_return std::move(reply);
    } catch (...) {
        failure = std::current_exception();
    }
    if (argumentErrors == ArgumentErrors::failCall && isArgumentError(failure)) std::rethrow_exception(failure);
    co_return logAndReplyFailure(action, failure);
}

}  // namespace

ActionHandler replyingFailures(ActionHandler handler, ArgumentErrors argumentErrors) {
    // The handler is passed by value, so the coroutine frame owns a copy even if this lambda is
    // gone before the task ends.
    return [handler = std::move(handler), argumentErrors](BridgeDispatcher& dispatcher, ActionInput input) {
        return runReplyingFailures(handler, argumentErrors, dispatcher, std::move(input));
    };
}

const Json& payloadObject(const BridgeMessage& message) {
    // Static, so the returned reference outlives the call; the other return refers into `message`,
    // which the caller must keep alive.
    static const Json empty = Json::object();
    if (!message.payload) return empty;
    if (!message.payload->is_object())
        throw BridgeMessageError(std::string("\"payload\" must be an object, not ") + message.payload->type_name());
    return *message.payload;
}

}  // namespace brevina
