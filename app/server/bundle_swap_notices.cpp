/*
 * Keeps an append-only list of swapped directories, from which each reader takes the part past its
 * own position.
 */
#include "app/server/bundle_swap_notices.h"

namespace brevina {

void BundleSwapNotices::noteSwapped(const std::filesystem::path& directory) {
    std::lock_guard lock(m_mutex);
    m_directories.push_back(directory.lexically_normal());
    // Published after the append, so a reader seeing the new count finds the directory in since.
    m_count.store(m_directories.size(), std::memory_order_release);
}

std::vector<std::filesystem::path> BundleSwapNotices::since(std::uint64_t& seen) const {
    std::lock_guard lock(m_mutex);
    std::vector<std::filesystem::path> noted;
    for (std::size_t i = seen; i < m_directories.size(); ++i) noted.push_back(m_directories[i]);
    seen = m_directories.size();
    return noted;
}

}  // namespace brevina
