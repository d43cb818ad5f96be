// The JSON type of the whole system: keeps member order and tells integers from reals.
#pragma once

#include <nlohmann/json.hpp>

namespace brevina {
using Json = nlohmann::ordered_json;
}
