#include "app/http/request_head.h"

#include <glib.h>

#include <algorithm>
#include <cstring>

#include "app/http/http_token.h"

namespace brevina {

namespace {

bool isTokenChar(char c) {
    return g_ascii_isalnum(c) || (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool isToken(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), isTokenChar); }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Whether the comma-separated list `value` holds `token` (case-insensitive).
bool listHas(std::string_view value, std::string_view token) {
    while (!value.empty()) {
        const std::size_t comma = value.find(',');
        if (sameToken(trimmed(value.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) break;
        value.remove_prefix(comma + 1);
    }
    return false;
}

// The head's lines, each without its line end; `end` is where the blank line
// that closes the head ends, absent while it has not arrived.
struct HeadLines {
    std::vector<std::string_view> lines;
    std::optional<std::size_t> end;
};

HeadLines splitHead(std::string_view bytes) {
    HeadLines result;
    std::size_t start = 0;
    bool seenRequestLine = false;
    while (start < bytes.size()) {
        const std::size_t newline = bytes.find('\n', start);
        if (newline == std::string_view::npos) break;
        std::string_view line = bytes.substr(start, newline - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        start = newline + 1;
        if (line.empty()) {
            // Blank lines before the request line are skipped, as clients may
            // send one after the body of the request before.
            if (!seenRequestLine) continue;
            result.end = start;
            return result;
        }
        seenRequestLine = true;
        result.lines.push_back(line);
    }
    return result;
}

bool isTargetChar(char c) { return c > ' ' && c < '\x7f'; }

// The path and query of an origin-form ("/p?q"), absolute-form
// ("https://host/p?q") or asterisk-form ("*") target, parsed the way the
// HTTP layer's URI rules do (escapes checked, dot segments removed); false
// for any other target.
bool parseTarget(std::string_view target, RequestHead& head) {
    if (target.empty() || !std::all_of(target.begin(), target.end(), isTargetChar)) return false;
    if (target == "*") {
        head.path = "/";
        return true;
    }
    // An origin-form target is resolved against a fixed authority, so that
    // the Host field can never change what path the routes see.
    const std::string uriText = target.front() == '/' ? "https://localhost" + std::string(target) : std::string(target);
    constexpr auto flags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED_PATH | G_URI_FLAGS_ENCODED_QUERY |
                                                  G_URI_FLAGS_ENCODED_FRAGMENT | G_URI_FLAGS_SCHEME_NORMALIZE);
    GUri* uri = g_uri_parse(uriText.c_str(), flags, nullptr);
    if (!uri) return false;
    const char* scheme = g_uri_get_scheme(uri);
    const bool web = scheme && (std::strcmp(scheme, "https") == 0 || std::strcmp(scheme, "http") == 0) &&
                     g_uri_get_host(uri) && *g_uri_get_host(uri);
    if (web) {
        const char* path = g_uri_get_path(uri);
        head.path = *path ? path : "/";
        if (const char* query = g_uri_get_query(uri)) head.query = query;
    }
    g_uri_unref(uri);
    return web;
}

// A Host value: an authority of host and optional port, no path or user.
bool isHostValue(std::string_view value) {
    return !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return g_ascii_isalnum(c) || (c != '\0' && std::strchr("-._~!$&'()*+,;=:[]%", c) != nullptr);
    });
}

bool isFieldValue(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) { return (c >= 0 && c < ' ' && c != '\t') || c == '\x7f'; });
}

HeadParse invalid(int status) {
    HeadParse parse;
    parse.state = HeadState::invalid;
    parse.status = status;
    return parse;
}

// "HTTP/1.0" or "HTTP/1.1": the minor version; 505 for another HTTP/d.d; 400 otherwise.
std::optional<int> versionOf(std::string_view text, int& status) {
    if (text.size() != 8 || !text.starts_with("HTTP/") || !g_ascii_isdigit(text[5]) || text[6] != '.' ||
        !g_ascii_isdigit(text[7])) {
        status = 400;
        return std::nullopt;
    }
    if (text[5] != '1' || (text[7] != '0' && text[7] != '1')) {
        status = 505;
        return std::nullopt;
    }
    return text[7] - '0';
}

bool parseRequestLine(std::string_view line, RequestHead& head, int& status) {
    status = 400;
    const std::size_t firstSpace = line.find(' ');
    const std::size_t lastSpace = line.rfind(' ');
    if (firstSpace == std::string_view::npos || lastSpace == firstSpace) return false;
    const std::string_view method = line.substr(0, firstSpace);
    const std::string_view target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    const std::optional<int> minor = versionOf(line.substr(lastSpace + 1), status);
    if (!minor) return false;
    status = 400;
    if (!isToken(method) || !parseTarget(target, head)) return false;
    if (target == "*" && method != "OPTIONS") return false;
    head.method = method;
    head.minorVersion = *minor;
    return true;
}

bool parseField(std::string_view line, RequestHead& head) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view name = line.substr(0, colon);  // a space before the colon fails the token rule
    const std::string_view value = trimmed(line.substr(colon + 1));
    if (!isToken(name) || !isFieldValue(value)) return false;
    head.headers.emplace_back(name, value);
    return true;
}

// Every Content-Length field holds the same decimal number.
bool lengthsAgree(const RequestHead& head) {
    std::optional<std::string_view> first;
    for (const auto& [name, value] : head.headers) {
        if (!sameToken(name, "content-length")) continue;
        if (value.empty() || value.size() > 18 || !std::all_of(value.begin(), value.end(), [](char c) { return g_ascii_isdigit(c); }))
            return false;
        if (first && *first != value) return false;
        first = value;
    }
    return true;
}

}  // namespace

std::optional<std::string_view> RequestHead::header(std::string_view name) const {
    for (const auto& [fieldName, value] : headers)
        if (sameToken(fieldName, name)) return std::string_view(value);
    return std::nullopt;
}

bool RequestHead::keepAlive() const {
    // The options of every Connection field count, not only the first's.
    bool close = false;
    bool keepAliveAsked = false;
    for (const auto& [name, value] : headers) {
        if (!sameToken(name, "connection")) continue;
        close = close || listHas(value, "close");
        keepAliveAsked = keepAliveAsked || listHas(value, "keep-alive");
    }
    if (close) return false;
    return minorVersion == 1 || keepAliveAsked;
}

bool RequestHead::hasBody() const {
    if (header("transfer-encoding")) return true;
    const std::optional<std::string_view> length = header("content-length");
    return length && length->find_first_not_of('0') != std::string_view::npos;
}

bool HeadScanner::ready(std::string_view bytes) {
    const std::size_t limit = std::min(bytes.size(), maxRequestHeadSize);
    for (; m_scanned < limit; ++m_scanned) {
        if (bytes[m_scanned] != '\n') continue;
        std::size_t lineEnd = m_scanned;
        if (lineEnd > m_lineStart && bytes[lineEnd - 1] == '\r') --lineEnd;
        const bool blank = lineEnd == m_lineStart;
        m_lineStart = m_scanned + 1;
        // The same rules as splitHead: blank lines before the request line are skipped.
        if (blank && m_seenRequestLine) {
            ++m_scanned;
            return true;
        }
        if (!blank) m_seenRequestLine = true;
    }
    return bytes.size() >= maxRequestHeadSize;
}

HeadParse parseRequestHead(std::string_view bytes) {
    const HeadLines split = splitHead(bytes.substr(0, std::min(bytes.size(), maxRequestHeadSize)));
    if (!split.end) return bytes.size() >= maxRequestHeadSize ? invalid(431) : HeadParse{};
    HeadParse parse;
    parse.size = *split.end;
    int status = 400;
    if (!parseRequestLine(split.lines.front(), parse.head, status)) return invalid(status);
    for (std::size_t i = 1; i < split.lines.size(); ++i) {
        const std::string_view line = split.lines[i];
        // A folded line (starting with white space) is no longer allowed.
        if (line.front() == ' ' || line.front() == '\t' || !parseField(line, parse.head)) return invalid(400);
    }
    if (!lengthsAgree(parse.head)) return invalid(400);
    const auto hosts = std::count_if(parse.head.headers.begin(), parse.head.headers.end(),
                                     [](const auto& field) { return sameToken(field.first, "host"); });
    if (hosts > 1) return invalid(400);
    const std::optional<std::string_view> host = parse.head.header("host");
    if (host ? !isHostValue(*host) : parse.head.minorVersion == 1) return invalid(400);
    parse.state = HeadState::complete;
    return parse;
}

}  // namespace brevina
