// BundleSwapNotices: which SDK directories had their bundle replaced (an
// install or a rollback swapped another copy in), told by the thread that
// swaps them to the file server's thread, whose small-file cache then drops
// what it kept of those directories.
//
// Thread-safe: `noteSwapped` may run on any thread; the server's thread reads
// the count on each cached request (one atomic load) and takes the lock only
// when a new notice arrived.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

namespace brevina {

class BundleSwapNotices {
public:
    // `directory` (absolute) now holds another bundle. Call it after the swap
    // and before anything loads the new bundle's files.
    void noteSwapped(const std::filesystem::path& directory);

    // How many notices were given so far; only grows.
    std::uint64_t count() const { return m_count.load(std::memory_order_acquire); }

    // The directories noted after the first `seen` notices; `seen` becomes
    // the count they bring it to.
    std::vector<std::filesystem::path> since(std::uint64_t& seen) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::filesystem::path> m_directories;  // guarded by m_mutex, one per notice
    std::atomic<std::uint64_t> m_count{0};
};

}  // namespace brevina
