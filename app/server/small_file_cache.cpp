/*
 * Holds recently read file contents in a map by path, with a running byte total that changes
 * together with the map. Lookups and inserts both first drop entries under swapped directories.
 * Stale entries leave when looked up or when an insert needs room; no timer removes them.
 */
#include "app/server/small_file_cache.h"

#include "app/runtime/clock.h"

namespace brevina {

bool SmallFileCache::isFresh(const Entry& entry, std::chrono::steady_clock::time_point now) const {
    // Strict: with a limit of 1000 ms, an entry aged exactly 1000 ms is stale.
    return now - entry.readAt < m_limits.freshFor;
}

void SmallFileCache::erase(std::unordered_map<std::string, Entry>::iterator position) {
    // Subtracted first, since erasing destroys the entry that knows its size.
    m_totalBytes -= g_bytes_get_size(position->second.content.get());
    m_entries.erase(position);
}

void SmallFileCache::forgetSwappedDirectories() {
    if (!m_swaps || m_swaps->count() == m_swapsSeen) return;
    for (const std::filesystem::path& directory : m_swaps->since(m_swapsSeen)) {
        // The slash keeps "/a/sdk" from matching "/a/sdk2/x.js".
        const std::string prefix = directory.native() + "/";
        for (auto entry = m_entries.begin(); entry != m_entries.end();) {
            const auto next = std::next(entry);
            if (entry->first.starts_with(prefix)) erase(entry);
            entry = next;
        }
    }
}

BytesPtr SmallFileCache::find(const std::string& path) {
    forgetSwappedDirectories();
    const auto found = m_entries.find(path);
    if (found == m_entries.end()) return nullptr;
    if (!isFresh(found->second, Clock::current().monotonicNow())) {
        erase(found);
        return nullptr;
    }
    // The caller's own reference keeps the bytes alive if the entry is erased later.
    return BytesPtr(g_bytes_ref(found->second.content.get()));
}

void SmallFileCache::makeRoomFor(std::size_t size, std::chrono::steady_clock::time_point now) {
    if (m_totalBytes + size <= m_limits.maxBytes) return;
    for (auto entry = m_entries.begin(); entry != m_entries.end();) {
        const auto next = std::next(entry);
        if (!isFresh(entry->second, now)) erase(entry);
        entry = next;
    }
    if (m_totalBytes + size <= m_limits.maxBytes) return;
    m_entries.clear();
    m_totalBytes = 0;
}

void SmallFileCache::keep(const std::string& path, GBytes* content, std::uint64_t ticket) {
    forgetSwappedDirectories();
    // Read across a swap: the bytes may be the replaced bundle's.
    if (ticket != m_swapsSeen) return;
    const std::size_t size = g_bytes_get_size(content);
    // The second test guarantees a fit once makeRoomFor has emptied the map.
    if (size > m_limits.maxFileSize || size > m_limits.maxBytes) return;
    const auto now = Clock::current().monotonicNow();
    // Erased first because emplace would not overwrite an existing key.
    if (const auto old = m_entries.find(path); old != m_entries.end()) erase(old);
    makeRoomFor(size, now);
    // A copy: the bytes read may sit in a far larger pooled chunk buffer.
    m_entries.emplace(path, Entry{BytesPtr(g_bytes_new(g_bytes_get_data(content, nullptr), size)), now});
    m_totalBytes += size;
}

}  // namespace brevina
