#include "app/logging/log_redaction.h"

namespace brevina {

namespace {

// Characters that end a url written into running text.
bool endsUrl(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' || c == '>' ||
           c == '`';
}

// Replaces the query of every "scheme://..." url (up to its fragment or end).
std::string withoutUrlQueries(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        const std::size_t scheme = text.find("://", pos);
        if (scheme == std::string_view::npos) break;
        std::size_t end = scheme + 3;
        while (end < text.size() && !endsUrl(text[end])) ++end;
        const std::string_view url = text.substr(scheme, end - scheme);
        const std::size_t query = url.find('?');
        if (query == std::string_view::npos) {
            out.append(text.substr(pos, end - pos));
        } else {
            const std::size_t fragment = url.find('#', query);
            out.append(text.substr(pos, scheme + query + 1 - pos));
            out.append(redactedMark);
            if (fragment != std::string_view::npos) out.append(url.substr(fragment));
        }
        pos = end;
    }
    out.append(text.substr(pos));
    return out;
}

// Replaces the segment after every "/stream/".
std::string withoutStreamTokens(std::string_view text) {
    constexpr std::string_view prefix = "/stream/";
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    for (;;) {
        const std::size_t at = text.find(prefix, pos);
        if (at == std::string_view::npos) break;
        std::size_t end = at + prefix.size();
        while (end < text.size() && text[end] != '/' && text[end] != '?' && !endsUrl(text[end])) ++end;
        out.append(text.substr(pos, at + prefix.size() - pos));
        if (end > at + prefix.size()) out.append(redactedMark);
        pos = end;
    }
    out.append(text.substr(pos));
    return out;
}

}  // namespace

std::string redactSecrets(std::string_view text) {
    // Most lines hold neither; they pass through with one scan each.
    if (text.find("://") == std::string_view::npos && text.find("/stream/") == std::string_view::npos)
        return std::string(text);
    return withoutStreamTokens(withoutUrlQueries(text));
}

}  // namespace brevina
