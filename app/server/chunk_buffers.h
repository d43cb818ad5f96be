// Buffers for the chunks of file bodies, reused from one chunk to the next.
//
// A fresh buffer per chunk costs page faults on every chunk (the allocator
// hands large blocks back to the system when they are freed); a small pool of
// chunk-sized buffers lets steady streaming touch the same memory again.
#pragma once

#include <glib.h>

#include <cstddef>

namespace brevina {

// The size of one chunk of a file body: large enough that per-chunk costs are
// small next to the TLS work, small enough that the few chunks in flight per
// request stay cheap.
inline constexpr std::size_t fileChunkSize = 256 * 1024;

// A buffer of at least `size` bytes (at most fileChunkSize): from the pool for
// large sizes, else freshly allocated. Safe on any thread.
char* takeChunkBuffer(std::size_t size);

// Wraps the first `used` bytes of a buffer from takeChunkBuffer(`size`); the
// buffer goes back to the pool (or is freed) when the bytes are released.
GBytes* bytesOverChunkBuffer(char* buffer, std::size_t size, std::size_t used);

// Gives back a buffer that was not wrapped.
void returnChunkBuffer(char* buffer, std::size_t size);

}  // namespace brevina
