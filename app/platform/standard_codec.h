// The standard binary codec of the native method channels.
//
// Values: null, booleans, signed 64-bit integers, doubles, UTF-8 strings, lists
// and maps with string keys, carried as brevina::Json. Byte layout (host byte
// order, little-endian here): one type byte, then
//   0 null, 1 true, 2 false,
//   3 int32 (4 bytes), 4 int64 (8 bytes),
//   6 float64 (padded with zeros to an 8-byte boundary of the message, then 8 bytes),
//   7 string (size, then UTF-8 bytes), 12 list (size, then values),
//   13 map (size, then key and value for each entry).
// A size below 254 is one byte; up to 0xffff it is 254 and a uint16; above, 255 and a uint32.
// Integers that fit 32 bits are written as int32.
//
// A method call is the method name followed by its arguments. A reply envelope
// is 0 followed by the result, or 1 followed by the error code, message and
// details (and, optionally, a stack trace text). An empty reply means the
// method is not implemented.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "app/runtime/json.h"

namespace brevina::platform {

using Bytes = std::vector<std::uint8_t>;

// A message that does not decode, or a value that cannot be encoded.
class CodecError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct MethodCall {
    std::string method;
    Json arguments;  // null when the call has none
};

// An error that the host side reports for a call.
struct PlatformError {
    std::string code;
    std::optional<std::string> message;
    Json details;
    // "code: message", or the code alone.
    std::string text() const;
};

Bytes encodeValue(const Json& value);
Json decodeValue(const Bytes& message);

Bytes encodeMethodCall(const MethodCall& call);
MethodCall decodeMethodCall(const Bytes& message);

Bytes encodeSuccessEnvelope(const Json& result);
Bytes encodeErrorEnvelope(const PlatformError& error);
// The result or the error that a non-empty reply envelope carries.
std::variant<Json, PlatformError> decodeEnvelope(const Bytes& envelope);

}  // namespace brevina::platform
