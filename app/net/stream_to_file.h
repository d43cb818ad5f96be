// Streams a response body into a file on disk, chunk by chunk.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "app/runtime/gobject_ptr.h"
#include "app/runtime/task.h"

namespace brevina {

// Copies `body` into a new file at `destination`, calling `onChunk` with each
// chunk's bytes and the byte count so far after the chunk is written. The body
// is written to a temporary file of this call's own beside the destination
// (".<name>.tmp-XXXXXX", mode 0666 less the umask) and renamed over the
// destination once whole, so a file already there is replaced in one step,
// and two transfers to one destination leave the whole file of the one that
// finished last. When `exactLength` is given, a body of another length is an
// HttpError of kind connectionError. A failure, or the task being dropped,
// removes the temporary file and leaves the destination as it was. Returns the
// number of bytes written.
Task<std::int64_t> streamToFile(GObjectPtr<GInputStream> body, std::filesystem::path destination,
                                std::optional<std::int64_t> exactLength,
                                std::function<void(std::string_view chunk, std::int64_t received)> onChunk);

// Copies `in` to `out` until `in` ends, calling `onChunk` after each chunk is
// written with its bytes and the byte count so far. Returns the count; a read
// or write error raises GioError. Neither stream is closed.
Task<std::int64_t> copyStream(GInputStream* in, GOutputStream* out,
                              std::function<void(std::string_view chunk, std::int64_t received)> onChunk);

// Closes `out`, flushing it; raises GioError.
Task<void> closeOutputStream(GOutputStream* out);

}  // namespace brevina
