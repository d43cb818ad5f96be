// The bytes of small files served a moment ago, kept in memory for a short
// while. A page asks for the same SDK scripts, styles and images again and
// again; answering those from memory spares each request the open, stat, read
// and close. An entry is trusted for `freshFor` after the file was read, then
// the file is read again: a changed file is served at most that late (the
// browser itself keeps SDK assets for a day).
#pragma once

#include <glib.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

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
    explicit SmallFileCache(Limits limits) : m_limits(limits) {}

    // The whole content of the file at `path`, when kept and still fresh
    // (a new reference); null otherwise.
    BytesPtr find(const std::string& path);
    // Keeps a copy of `content` as the whole file at `path`, read just now. Too large a
    // file is not kept; when the total would pass its limit, stale entries go
    // first, then all others.
    void keep(const std::string& path, GBytes* content);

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

    Limits m_limits;
    std::unordered_map<std::string, Entry> m_entries;
    std::size_t m_totalBytes = 0;
};

}  // namespace brevina
