// The process's open-file limit and the connection cap that fits under it.
//
// Every connection takes a descriptor, and so does every file being served,
// every GLib wake-up pipe and the web view's own sockets. At the usual soft
// limit of 1,024 a few hundred idle connections would leave nothing for
// anyone else, so the file server raises the soft limit to the hard one when
// it starts, and keeps its connection cap to a quarter of what it got.
#pragma once

#include <cstddef>
#include <sys/resource.h>

namespace brevina {

// Raises the soft RLIMIT_NOFILE to the hard limit (logged when it changes);
// yields the soft limit in force afterwards.
rlim_t raiseOpenFileLimit();

// The connection cap for a soft limit: connectionCap, or a quarter of the
// limit when that is smaller (at least 16).
std::size_t connectionCapUnder(rlim_t openFileLimit);

}  // namespace brevina
