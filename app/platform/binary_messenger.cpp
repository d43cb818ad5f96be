/*
 * Carries messages to handlers kept in a map by channel name, or answers nothing when no host is
 * attached. An absent reply stands both for a channel without a handler and for a handler's empty
 * reply.
 */
#include "app/platform/binary_messenger.h"

namespace brevina::platform {

BinaryMessenger& BinaryMessenger::platformDefault() {
    static NoHostMessenger noHost;
    return noHost;
}

Task<std::optional<Bytes>> NoHostMessenger::send(std::string, Bytes) {
    co_return std::nullopt;
}

void InProcessMessenger::setHandler(std::string channel, Handler handler) {
    m_handlers[std::move(channel)] = std::move(handler);
}

void InProcessMessenger::removeHandler(const std::string& channel) {
    m_handlers.erase(channel);
}

Task<std::optional<Bytes>> InProcessMessenger::send(std::string channel, Bytes message) {
    auto it = m_handlers.find(channel);
    if (it == m_handlers.end()) co_return std::nullopt;
    // The handler runs in place in the map, so it must not remove or replace its own entry while
    // answering.
    Bytes reply = it->second(message);
    if (reply.empty()) co_return std::nullopt;
    co_return reply;
}

}  // namespace brevina::platform
