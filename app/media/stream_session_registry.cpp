/*
 * Holds the open sessions and their URL tokens behind one mutex. Opening, querying, decrypting,
 * issuing and redeeming first end the sessions that have been idle too long, so a stale session or
 * token is gone before it can be looked up. Lookups then go through use(), which refreshes the
 * time stamp that both idle expiry and eviction at the limit compare. Sessions end through
 * erase(), which drops their tokens in the same locked step. Key bytes are copied out under the
 * lock, so the cipher itself runs without it.
 */
#include "app/media/stream_session_registry.h"

#include <algorithm>
#include <stdexcept>

#include "app/media/aes_ctr.h"
#include "app/logging/logger.h"
#include "app/media/segment_iv.h"
#include "app/runtime/clock.h"
#include "app/storage/hex.h"

namespace brevina {

StreamSessionRegistry& StreamSessionRegistry::instance() {
    // The object is never deleted, so a thread still serving a stream at exit does not meet a
    // destroyed mutex or map.
    static auto* registry = new StreamSessionRegistry();  // lives for the whole process
    return *registry;
}

std::string StreamSessionRegistry::openSession(std::string_view assetId, std::string_view keyHex,
                                               std::string_view ivHex) {
    // The id takes the wall clock, while lastUsed takes the monotonic one, so a changed system
    // time neither ends nor prolongs a session.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            Clock::current().now().time_since_epoch())
                            .count();
    // Asset "a7" at 5000 ms gives "a7_5000"; a second open in the same millisecond gets the same
    // id and replaces the first.
    std::string streamId = std::string(assetId) + "_" + std::to_string(millis);
    // Lengths are checked when a segment is decrypted, not here.
    StreamSession session{decodeHex(keyHex), decodeHex(ivHex), Clock::current().monotonicNow()};
    const std::lock_guard lock(m_mutex);
    expireIdle();
    if (m_sessions.contains(streamId)) m_tokens.dropStream(streamId);  // the new key makes them stale
    // A replacement adds no entry, so it evicts nobody. A new id that finds 256 sessions removes
    // one and brings the count back to 256.
    if (!m_sessions.contains(streamId) && m_sessions.size() >= sessionLimit) {
        const auto oldest = std::min_element(m_sessions.begin(), m_sessions.end(), [](const auto& a, const auto& b) {
            return a.second.lastUsed < b.second.lastUsed;
        });
        Logger::warn(LogTag::bridge, "Stream session " + oldest->first + " closed: the least recently used of " +
                                         std::to_string(sessionLimit) + " open sessions");
        erase(oldest);
    }
    m_sessions.insert_or_assign(streamId, std::move(session));
    return streamId;
}

void StreamSessionRegistry::expireIdle() {
    const auto now = Clock::current().monotonicNow();
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        // A session idle for exactly two hours stays.
        if (now - it->second.lastUsed <= idleLimit) {
            ++it;
            continue;
        }
        Logger::warn(LogTag::bridge, "Stream session " + it->first + " closed: unused for two hours");
        // The iterator moves on before its old position is erased; erasing from an unordered_map
        // invalidates only the erased element's iterator.
        erase(it++);
    }
}

StreamSession* StreamSessionRegistry::use(const std::string& streamId) {
    auto it = m_sessions.find(streamId);
    if (it == m_sessions.end()) return nullptr;
    it->second.lastUsed = Clock::current().monotonicNow();
    return &it->second;
}

void StreamSessionRegistry::erase(std::unordered_map<std::string, StreamSession>::iterator session) {
    // Tokens go first, because session->first lives in the map node that the next line destroys.
    m_tokens.dropStream(session->first);
    m_sessions.erase(session);
}

bool StreamSessionRegistry::hasSession(const std::string& streamId) {
    const std::lock_guard lock(m_mutex);
    expireIdle();
    return use(streamId) != nullptr;
}

std::string StreamSessionRegistry::decryptWithSession(const std::string& streamId, std::string data,
                                                      std::optional<std::string_view> segmentName) {
    std::string key;
    std::string iv;
    {
        // The lock covers only the lookup and the copies, so a long segment does not hold up other
        // streams, and a session closed meanwhile does not disturb this decryption.
        const std::lock_guard lock(m_mutex);
        expireIdle();
        const StreamSession* session = use(streamId);
        if (!session) throw std::logic_error("No active stream session for streamId: " + streamId);
        key = session->key;
        iv = ivForSegmentName(session->iv, segmentName);
    }
    aesCtrTransformInPlace(key, iv, reinterpret_cast<unsigned char*>(data.data()), data.size());
    return data;
}

void StreamSessionRegistry::closeSession(const std::string& streamId) {
    const std::lock_guard lock(m_mutex);
    if (auto it = m_sessions.find(streamId); it != m_sessions.end()) erase(it);
}

std::optional<std::string> StreamSessionRegistry::issueToken(const std::string& streamId, std::string source,
                                                             bool isBase) {
    const std::lock_guard lock(m_mutex);
    expireIdle();
    // Issuing a token counts as use and restarts the idle time.
    if (!use(streamId)) return std::nullopt;
    return m_tokens.issue({streamId, std::move(source), isBase});
}

std::optional<StreamGrant> StreamSessionRegistry::redeemToken(std::string_view token) {
    const std::lock_guard lock(m_mutex);
    expireIdle();
    const StreamTokenBinding* found = m_tokens.find(token);
    if (!found) return std::nullopt;
    // A copy: the binding lives in the token table, which erase() changes.
    StreamTokenBinding binding = *found;
    const StreamSession* session = use(binding.streamId);
    if (!session) return std::nullopt;
    return StreamGrant{session->key, session->iv, std::move(binding)};
}

std::size_t StreamSessionRegistry::size() const {
    const std::lock_guard lock(m_mutex);
    return m_sessions.size();
}

}  // namespace brevina
