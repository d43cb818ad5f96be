// The content type of a file, from the extension of its name.
#pragma once

#include <span>
#include <string_view>

namespace brevina {

// Looks up the lower-cased extension of the path's last component (the text
// after its last "."; a name whose only dot is its first character has none).
// Unknown extensions and names without one give "application/octet-stream".
std::string_view mimeTypeFor(std::string_view path);

// One extension (lower case, without its dot) and its content type.
struct MimeEntry {
    std::string_view extension;
    std::string_view type;
};

// Every extension that mimeTypeFor knows, in the table's order.
std::span<const MimeEntry> mimeEntries();

}  // namespace brevina
