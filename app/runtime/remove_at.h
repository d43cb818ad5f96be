// Removal relative to an open directory: a deletion whose directory was opened
// (and checked) once cannot be carried elsewhere by a symbolic link swapped in
// along its path afterwards. Blocking: runs on the calling thread (a worker).
#pragma once

#include <string>

namespace brevina {

// Removes the entry `name` of the open directory `directory`: a file or a
// symbolic link (never what it points to) is unlinked; a directory is opened
// without following links, emptied the same way and removed. False when there
// is no such entry. Other errors raise std::system_error.
bool removeEntryAt(int directory, const std::string& name);

}  // namespace brevina
