// The bytes of small files served a moment ago, kept in memory for a short
// while. A page asks for the same SDK scripts, styles and images again and
// again; answering those from memory spares each request the open, stat, read
// and close. An entry is trusted for `freshFor` after the file was read, then
// the file is read again: a changed file is served at most that late (the
// browser itself keeps SDK assets for a day).
//
// A bundle swapped into an SDK directory is never served from entries of the
// bundle it replaced: given the swap notices, the cache drops a directory's
// entries before it answers after a notice, and does not keep a file whose
// reading began before a notice it had not yet seen.
//
// Owned by the file server's thread: every method runs there.
#pragma once

#include <glib.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "app/server/bundle_swap_notices.h"
#include "app/server/opened_file.h"

namespace brevina {

class SmallFileCache {
public:
    struct Limits {
        std::size_t maxFileSize = 64 * 1024;        // larger files are never kept
        std::size_t maxBytes = 8 * 1024 * 1024;     // all entries together
        std::chrono::milliseconds freshFor{1000};   // trust an entry this long
    };

    SmallFileCache() : SmallFileCache(Limits{}) {}
    explicit SmallFileCache(Limits limits, const BundleSwapNotices* swaps = nullptr) : m_limits(limits), m_swaps(swaps) {}

    // The whole content of the file at `path`, when kept and still fresh
    // (a new reference); null otherwise.
    BytesPtr find(const std::string& path);
    // Take before the file is opened and hand to keep: it tells whether a
    // bundle was swapped while the file was being read.
    std::uint64_t ticket() const { return m_swaps ? m_swaps->count() : 0; }
    // Keeps a copy of `content` as the whole file at `path`, read just now. Too large a
    // file is not kept, nor one whose reading began (`ticket`) before a swap;
    // when the total would pass its limit, stale entries go first, then all others.
    void keep(const std::string& path, GBytes* content, std::uint64_t ticket = 0);

    std::size_t maxFileSize() const { return m_limits.maxFileSize; }
    std::size_t totalBytes() const { return m_totalBytes; }

private:
    struct Entry {
        BytesPtr content;
        std::chrono::steady_clock::time_point readAt;
    };
    bool isFresh(const Entry& entry, std::chrono::steady_clock::time_point now) const;
    void erase(std::unordered_map<std::string, Entry>::iterator position);
    void makeRoomFor(std::size_t size, std::chrono::steady_clock::time_point now);
    // Drops the entries of every directory swapped since the last call.
    void forgetSwappedDirectories();

    Limits m_limits;
    const BundleSwapNotices* m_swaps;
    std::uint64_t m_swapsSeen = 0;
    std::unordered_map<std::string, Entry> m_entries;
    std::size_t m_totalBytes = 0;
};

}  // namespace brevina
