// fromWire<E>(text): the value of an enumeration of the bridge whose wire
// string equals the text exactly, or absent. Each enumeration specialises it
// next to its declaration: fromWire<BridgeActionFromSdk>("READ").
#pragma once

#include <optional>
#include <string_view>

namespace brevina {

template <typename E>
std::optional<E> fromWire(std::string_view text);

}  // namespace brevina
