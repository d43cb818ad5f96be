// Stream sessions: the key material of the page's open encrypted streams.
//
// One process-wide registry, shared by every web view and dispatcher, maps a
// stream id (asset id, "_", milliseconds since the epoch) to its key and base
// iv. Sessions live until they are closed, stay unused for two hours, or are
// the least recently used when a new one would exceed 256 open sessions, so
// a page that never closes its streams cannot grow memory without bound; each
// such end is logged (without the key). A call on a session that ended fails
// as one on an unknown stream does. Nothing is written to disk. Each
// decryption sets up its own cipher, so concurrent segments of one session do
// not disturb each other.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace brevina {

struct StreamSession {
    std::string key;  // 16, 24 or 32 bytes for a usable session; checked at decryption
    std::string iv;   // base iv, normally 16 bytes
    std::chrono::steady_clock::time_point lastUsed;
};

class StreamSessionRegistry {
public:
    static constexpr std::chrono::hours idleLimit{2};
    static constexpr std::size_t sessionLimit = 256;

    static StreamSessionRegistry& instance();

    StreamSessionRegistry() = default;
    StreamSessionRegistry(const StreamSessionRegistry&) = delete;
    StreamSessionRegistry& operator=(const StreamSessionRegistry&) = delete;

    // Decodes the hex texts and stores a new session (replacing one with the
    // same id); returns its id. Raises std::invalid_argument for bad hex.
    std::string openSession(std::string_view assetId, std::string_view keyHex, std::string_view ivHex);
    bool hasSession(const std::string& streamId);
    // Decrypts `data` with the session's key and the iv that `segmentName`
    // selects (the base iv when it names no segment or is absent). Raises
    // std::logic_error "No active stream session for streamId: " + id when
    // there is no such session, and the cipher's errors.
    std::string decryptWithSession(const std::string& streamId, std::string data,
                                   std::optional<std::string_view> segmentName);
    void closeSession(const std::string& streamId);

    std::size_t size() const { return m_sessions.size(); }

private:
    // Ends the sessions unused for longer than idleLimit.
    void expireIdle();
    // The session, marked as used now, or null.
    StreamSession* use(const std::string& streamId);

    std::unordered_map<std::string, StreamSession> m_sessions;
};

}  // namespace brevina
