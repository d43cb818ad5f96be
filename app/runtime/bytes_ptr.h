// BytesPtr: an owning pointer to an immutable GLib byte buffer.
#pragma once

#include <glib.h>

#include <memory>

namespace brevina {

struct BytesUnref {
    void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using BytesPtr = std::unique_ptr<GBytes, BytesUnref>;

}  // namespace brevina
