// The standard codec of the method channels on arbitrary bytes, as a value, a
// method call (what the host decodes) and a reply envelope (what the library
// decodes, empty meaning "not implemented"). Each either raises CodecError or
// decodes to something that encodes and decodes again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/platform/method_channel.h"
#include "app/platform/standard_codec.h"

using namespace brevina::platform;

namespace {

// Encoding a decoded value is stable: the second round gives the same bytes
// (values are compared as bytes, so NaN and -0.0 compare as themselves).
void checkValue(const brevina::Json& value) {
    const Bytes once = encodeValue(value);
    if (encodeValue(decodeValue(once)) != once) std::abort();
}

void checkCall(const Bytes& message) {
    MethodCall call;
    try {
        call = decodeMethodCall(message);
    } catch (const CodecError&) {
        return;
    }
    const Bytes once = encodeMethodCall(call);
    if (encodeMethodCall(decodeMethodCall(once)) != once) std::abort();
    checkValue(call.arguments);
}

void checkReply(const Bytes& envelope) {
    MethodReply reply = MethodReply::notImplemented();
    try {
        reply = MethodReply::decode(envelope);
    } catch (const CodecError&) {
        return;
    }
    if (envelope.empty() != (reply.kind() == MethodReply::Kind::notImplemented)) std::abort();
    const Bytes once = reply.encode();
    if (MethodReply::decode(once).encode() != once) std::abort();
    if (reply.kind() == MethodReply::Kind::error) (void)reply.error().text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Bytes message(data, data + size);
    try {
        checkValue(decodeValue(message));
    } catch (const CodecError&) {
    }
    checkCall(message);
    checkReply(message);
    return 0;
}
