// The tokens of stream URLs: each stands for one stream session and one
// encrypted source (a url, or a base under which relative names resolve).
//
// A token is 128 random bits in hex, so a URL cannot be guessed; asking again
// for the same stream and source gives the same token, so a page that asks
// once per segment does not grow the table beyond its distinct sources.
// Tokens end with their stream. Not synchronised: the session registry that
// owns the table guards it.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace brevina {

struct StreamTokenBinding {
    std::string streamId;
    std::string source;  // the source's url, or the base for a base token
    bool isBase = false;
};

class StreamTokens {
public:
    std::string issue(StreamTokenBinding binding);
    // The binding of a live token, or null.
    const StreamTokenBinding* find(std::string_view token) const;
    // Ends every token of the stream.
    void dropStream(const std::string& streamId);
    std::size_t size() const { return m_byToken.size(); }

private:
    std::unordered_map<std::string, StreamTokenBinding> m_byToken;
    std::unordered_map<std::string, std::string> m_bySource;                 // stream + source → token
    std::unordered_map<std::string, std::vector<std::string>> m_byStream;  // stream → its tokens
};

}  // namespace brevina
