#include "app/media/stream_session_registry.h"

#include <stdexcept>

#include "app/media/aes_ctr.h"
#include "app/media/segment_iv.h"
#include "app/runtime/clock.h"
#include "app/storage/hex.h"

namespace brevina {

StreamSessionRegistry& StreamSessionRegistry::instance() {
    static auto* registry = new StreamSessionRegistry();  // lives for the whole process
    return *registry;
}

std::string StreamSessionRegistry::openSession(std::string_view assetId, std::string_view keyHex,
                                               std::string_view ivHex) {
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                            Clock::current().now().time_since_epoch())
                            .count();
    std::string streamId = std::string(assetId) + "_" + std::to_string(millis);
    // Lengths are checked when a segment is decrypted, not here.
    StreamSession session{decodeHex(keyHex), decodeHex(ivHex)};
    m_sessions.insert_or_assign(streamId, std::move(session));
    return streamId;
}

bool StreamSessionRegistry::hasSession(const std::string& streamId) const { return m_sessions.contains(streamId); }

std::string StreamSessionRegistry::decryptWithSession(const std::string& streamId, std::string data,
                                                      std::optional<std::string_view> segmentName) const {
    auto it = m_sessions.find(streamId);
    if (it == m_sessions.end()) throw std::logic_error("No active stream session for streamId: " + streamId);
    const StreamSession& session = it->second;

    std::string_view iv = session.iv;
    std::string numberedIv;
    if (segmentName) {
        if (std::optional<std::uint64_t> n = segmentNumber(*segmentName)) {
            numberedIv = segmentIv(session.iv, *n);
            iv = numberedIv;
        }
    }
    aesCtrTransformInPlace(session.key, iv, reinterpret_cast<unsigned char*>(data.data()), data.size());
    return data;
}

void StreamSessionRegistry::closeSession(const std::string& streamId) { m_sessions.erase(streamId); }

}  // namespace brevina
