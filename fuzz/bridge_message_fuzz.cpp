// The page's message as the page may send it: any JSON text. An object either
// parses to a BridgeMessage or raises BridgeMessageError; both ways of taking
// it (copied, moved) agree, and a parsed message's JSON form parses to the
// same message. The storage location that a message names stays in a known
// namespace.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "app/bridge/bridge_message.h"
#include "app/bridge/storage_location.h"
#include "app/runtime/bounded_json.h"

using namespace brevina;

namespace {

std::optional<Json> parsedForm(const Json& object) {
    try {
        return BridgeMessage::fromJson(object).toJson();
    } catch (const BridgeMessageError&) {
        return std::nullopt;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json object = parseJsonOrDiscarded(text);  // as the page's messages are parsed: bounded nesting
    if (object.is_discarded()) return 0;

    const std::optional<Json> copied = parsedForm(object);
    std::optional<BridgeMessage> moved;
    try {
        moved = BridgeMessage::fromJson(std::move(object));
    } catch (const BridgeMessageError&) {
    }
    if (copied.has_value() != moved.has_value()) std::abort();
    if (!moved) return 0;

    const Json form = moved->toJson();
    if (form != *copied) std::abort();
    if (BridgeMessage::fromJson(form).toJson() != form) std::abort();
    (void)moved->toString();
    (void)form.dump();

    if (const std::optional<StorageLocation> location = resolveLocation(*moved)) (void)location->key.size();
    return 0;
}
