// MethodChannel: calls a method of a named channel through the binary messenger
// with the standard codec, and the host's side of the same protocol.
#pragma once

#include <functional>
#include <string>
#include <variant>

#include "app/platform/binary_messenger.h"
#include "app/platform/standard_codec.h"
#include "app/runtime/task.h"

namespace brevina::platform {

// The one answer to a call: a result, a platform error, or "not implemented"
// (also what a channel without a handler gives).
class MethodReply {
public:
    enum class Kind { success, error, notImplemented };

    static MethodReply success(Json result) { return MethodReply(Kind::success, std::move(result), {}); }
    static MethodReply failure(PlatformError error) { return MethodReply(Kind::error, nullptr, std::move(error)); }
    static MethodReply notImplemented() { return MethodReply(Kind::notImplemented, nullptr, {}); }

    Kind kind() const { return m_kind; }
    const Json& result() const { return m_result; }
    const PlatformError& error() const { return m_error; }

    // The reply as the host sends it back (empty for not implemented).
    Bytes encode() const;
    // The reply that `envelope` carries; an empty envelope is not implemented.
    // A malformed envelope raises CodecError.
    static MethodReply decode(const Bytes& envelope);

private:
    MethodReply(Kind kind, Json result, PlatformError error)
        : m_kind(kind), m_result(std::move(result)), m_error(std::move(error)) {}
    Kind m_kind;
    Json m_result;
    PlatformError m_error;
};

class MethodChannel {
public:
    explicit MethodChannel(std::string name, BinaryMessenger& messenger = BinaryMessenger::current())
        : m_name(std::move(name)), m_messenger(messenger) {}

    // Calls `method`; a reply that does not decode raises CodecError.
    [[nodiscard]] Task<MethodReply> invoke(std::string method, Json arguments = nullptr);

    const std::string& name() const { return m_name; }

private:
    std::string m_name;
    BinaryMessenger& m_messenger;
};

// Adapts a host handler of decoded calls to a messenger handler: the call is
// decoded, answered and the reply encoded. A call that does not decode is
// answered with the error code "bad-call".
InProcessMessenger::Handler methodCallHandler(std::function<MethodReply(const MethodCall& call)> handler);

}  // namespace brevina::platform
