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
//
// A session also owns the tokens of its stream URLs (see stream_tokens.h),
// which end with it. The registry is used from the bridge's thread and from
// the file server's, so every call takes its lock.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/media/stream_tokens.h"

namespace brevina {

struct StreamSession {
    std::string key;  // 16, 24 or 32 bytes for a usable session; checked at decryption
    std::string iv;   // base iv, normally 16 bytes
    std::chrono::steady_clock::time_point lastUsed;
};

// What a stream URL's token grants: the session's key material (a copy, so
// that decryption needs no lock) and the source it is bound to.
struct StreamGrant {
    std::string key;
    std::string baseIv;
    StreamTokenBinding binding;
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

    // A token for the session's `source` (see StreamTokens::issue); absent
    // when there is no such session.
    std::optional<std::string> issueToken(const std::string& streamId, std::string source, bool isBase);
    // The grant of a token whose session is still open (marking it used), or absent.
    std::optional<StreamGrant> redeemToken(std::string_view token);

    std::size_t size() const;

private:
    // Ends the sessions unused for longer than idleLimit. The lock is held.
    void expireIdle();
    // The session, marked as used now, or null. Ends nothing, so references
    // taken before it stay valid; callers expire idle sessions first. The lock is held.
    StreamSession* use(const std::string& streamId);
    // Ends a session and its tokens. The lock is held.
    void erase(std::unordered_map<std::string, StreamSession>::iterator session);

    mutable std::mutex m_mutex;
    std::unordered_map<std::string, StreamSession> m_sessions;
    StreamTokens m_tokens;
};

}  // namespace brevina
