// The content type of a file, from the extension of its name.
#pragma once

#include <string_view>

namespace brevina {

// Looks up the lower-cased extension of the path's last component (the text
// after its last "."; a name whose only dot is its first character has none).
// Unknown extensions and names without one give "application/octet-stream".
std::string_view mimeTypeFor(std::string_view path);

}  // namespace brevina
