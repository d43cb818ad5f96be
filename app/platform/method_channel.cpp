/*
 * Translates between method calls and the bytes a messenger carries, on both sides of a channel.
 * The calling side encodes the call, awaits the reply and decodes it; the host side decodes the
 * call, runs the handler and encodes its answer. Empty bytes stand for "not implemented" in both
 * directions.
 */
#include "app/platform/method_channel.h"

namespace brevina::platform {

Bytes MethodReply::encode() const {
    switch (m_kind) {
    case Kind::success:
        return encodeSuccessEnvelope(m_result);
    case Kind::error:
        return encodeErrorEnvelope(m_error);
    case Kind::notImplemented:
        break;
    }
    return {};
}

MethodReply MethodReply::decode(const Bytes& envelope) {
    // Tested before decoding, since an empty reply is a valid answer and not a malformed envelope.
    if (envelope.empty()) return notImplemented();
    auto decoded = decodeEnvelope(envelope);
    if (auto* error = std::get_if<PlatformError>(&decoded)) return failure(std::move(*error));
    return success(std::move(std::get<Json>(decoded)));
}

Task<MethodReply> MethodChannel::invoke(std::string method, Json arguments) {
    Bytes call = encodeMethodCall(MethodCall{std::move(method), std::move(arguments)});
    std::optional<Bytes> reply = co_await m_messenger.send(m_name, std::move(call));
    if (!reply) co_return MethodReply::notImplemented();
    co_return MethodReply::decode(*reply);
}

InProcessMessenger::Handler methodCallHandler(std::function<MethodReply(const MethodCall& call)> handler) {
    return [handler = std::move(handler)](const Bytes& message) -> Bytes {
        MethodCall call;
        try {
            call = decodeMethodCall(message);
        } catch (const CodecError& error) {
            return MethodReply::failure(PlatformError{"bad-call", error.what(), nullptr}).encode();
        }
        // Outside the try block, so an exception from the handler itself passes on to whoever
        // delivered the message.
        return handler(call).encode();
    };
}

}  // namespace brevina::platform
