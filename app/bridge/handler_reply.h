// The reply rule that action handlers share.
//
// A handler's failure is logged at level error with tag "Bridge", the message
// being the action's wire string and the error appended in the logger's error
// form ("SAVE: disk full"), and the page gets {"success": false, "error": text}.
// Errors in the shape of the page's arguments (BridgeMessageError) instead
// make the page's call fail, unless a handler chooses otherwise.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "app/bridge/action_handler.h"
#include "app/bridge/bridge_action.h"
#include "app/runtime/json.h"

namespace brevina {

// {"success": true}
Json successReply();
// {"success": false, "error": text}, not logged (for the missing-argument replies).
Json failureReply(std::string_view errorText);

// The text of an error as the page sees it: what() of a std::exception.
std::string errorText(const std::exception_ptr& error);

// Logs `error` under `logMessage` (tag Bridge, level error, the error form).
void logHandlerError(std::string_view logMessage, const std::exception_ptr& error);
// Logs `error` under the action's wire string and returns failureReply(error's text).
Json logAndReplyFailure(BridgeActionFromSdk action, const std::exception_ptr& error);

// How a wrapped handler treats a BridgeMessageError (a payload of the wrong shape).
enum class ArgumentErrors { failCall, replyFailure };

// Wraps a handler so that every error it raises becomes the logged failure
// reply above; BridgeMessageError makes the call fail unless told otherwise.
ActionHandler replyingFailures(ActionHandler handler, ArgumentErrors argumentErrors = ArgumentErrors::failCall);

// The message's "payload" as an object: an absent payload counts as an empty
// object; any other type raises BridgeMessageError.
const Json& payloadObject(const BridgeMessage& message);

}  // namespace brevina
