/*
 * Keeps three maps in step: token to binding, source key to token, and stream to its tokens.
 * Issuing fills all three or returns the token already stored, and dropping a stream walks its
 * token list to clear the other two.
 */
#include "app/media/stream_tokens.h"

#include <openssl/rand.h>

#include <array>
#include <stdexcept>

#include "app/storage/hex.h"

namespace brevina {

namespace {

std::string randomToken() {
    std::array<unsigned char, 16> bits{};
    if (RAND_bytes(bits.data(), static_cast<int>(bits.size())) != 1)
        throw std::runtime_error("No random bytes for a stream token");
    return encodeHex(std::string_view(reinterpret_cast<const char*>(bits.data()), bits.size()));
}

std::string sourceKey(const StreamTokenBinding& binding) {
    // The letter keeps a base and a url with the same text apart: stream "a7_5" with source "x"
    // gives "a7_5", a newline, then "bx" or "ux".
    return binding.streamId + '\n' + (binding.isBase ? 'b' : 'u') + binding.source;
}

}  // namespace

std::string StreamTokens::issue(StreamTokenBinding binding) {
    std::string key = sourceKey(binding);
    if (auto it = m_bySource.find(key); it != m_bySource.end()) return it->second;
    // Drawn before any map changes, so a failure here leaves the table as it was.
    std::string token = randomToken();
    // The stream id must be read before the binding is moved into m_byToken below.
    m_byStream[binding.streamId].push_back(token);
    m_bySource.emplace(std::move(key), token);
    m_byToken.emplace(token, std::move(binding));
    return token;
}

const StreamTokenBinding* StreamTokens::find(std::string_view token) const {
    auto it = m_byToken.find(std::string(token));
    return it == m_byToken.end() ? nullptr : &it->second;
}

void StreamTokens::dropStream(const std::string& streamId) {
    auto stream = m_byStream.find(streamId);
    if (stream == m_byStream.end()) return;
    for (const std::string& token : stream->second) {
        if (auto it = m_byToken.find(token); it != m_byToken.end()) {
            // The source key is rebuilt from the binding, so this must come before the binding is
            // erased.
            m_bySource.erase(sourceKey(it->second));
            m_byToken.erase(it);
        }
    }
    m_byStream.erase(stream);
}

}  // namespace brevina
