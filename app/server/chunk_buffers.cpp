/*
 * Hands out and takes back chunk buffers, keeping large ones on a mutex-guarded idle list. A
 * buffer returns either directly or through the free function of the GBytes that wraps it.
 */
#include "app/server/chunk_buffers.h"

#include <mutex>
#include <vector>

namespace brevina {

namespace {

// Below this a buffer comes from the allocator, which reuses small blocks well.
constexpr std::size_t pooledFrom = 64 * 1024;
// At most this many idle buffers are kept (8 MB).
constexpr std::size_t maxIdleBuffers = 32;

struct Pool {
    std::mutex mutex;
    std::vector<char*> idle;
};

Pool& pool() {
    static auto* instance = new Pool();  // lives for the whole process
    return *instance;
}

bool isPooled(std::size_t size) { return size >= pooledFrom; }

}  // namespace

char* takeChunkBuffer(std::size_t size) {
    // g_malloc(0) returns NULL, so an empty request still asks for one byte.
    if (!isPooled(size)) return static_cast<char*>(g_malloc(size > 0 ? size : 1));
    {
        std::lock_guard lock(pool().mutex);
        if (!pool().idle.empty()) {
            char* buffer = pool().idle.back();
            pool().idle.pop_back();
            return buffer;
        }
    }
    // Allocates a full chunk whatever was asked, so a buffer first taken for 100 KB can later
    // serve 256 KB.
    return static_cast<char*>(g_malloc(fileChunkSize));
}

void returnChunkBuffer(char* buffer, std::size_t size) {
    // `size` must be the one given to takeChunkBuffer: it alone decides whether the buffer may
    // join the pool.
    if (isPooled(size)) {
        std::lock_guard lock(pool().mutex);
        if (pool().idle.size() < maxIdleBuffers) {
            pool().idle.push_back(buffer);
            return;
        }
    }
    g_free(buffer);
}

GBytes* bytesOverChunkBuffer(char* buffer, std::size_t size, std::size_t used) {
    struct Release {
        char* buffer;
        std::size_t size;
    };
    return g_bytes_new_with_free_func(
        buffer, used,
        [](gpointer data) {
            auto* release = static_cast<Release*>(data);
            returnChunkBuffer(release->buffer, release->size);
            delete release;
        },
        new Release{buffer, size});
}

}  // namespace brevina
