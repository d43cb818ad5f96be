/*
 * Keeps a response's fields in order and turns them, with a status, into the bytes of the head.
 * ServerExchange::answer() sets the last fields, the date from httpDateNow() among them, before it
 * calls formatResponseHead(); a field changed afterwards does not reach the text already made.
 */
#include "app/http/response_head.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "app/http/http_token.h"

namespace brevina {

void ResponseHeaders::replace(std::string_view name, std::string value) {
    for (auto& [fieldName, fieldValue] : m_fields) {
        if (sameToken(fieldName, name)) {
            // Only the value changes: the field keeps its place and the spelling it was first
            // stored with.
            fieldValue = std::move(value);
            return;
        }
    }
    m_fields.emplace_back(name, std::move(value));
}

void ResponseHeaders::remove(std::string_view name) {
    std::erase_if(m_fields, [name](const auto& field) { return sameToken(field.first, name); });
}

std::optional<std::string_view> ResponseHeaders::get(std::string_view name) const {
    // The view points into the stored string, so it must not be kept across a replace() or
    // remove().
    for (const auto& [fieldName, value] : m_fields)
        if (sameToken(fieldName, name)) return std::string_view(value);
    return std::nullopt;
}

std::string formatResponseHead(int status, const ResponseHeaders& headers) {
    // libsoup's table of reason phrases, the one the HTTP client side uses too.
    const char* reason = soup_status_get_phrase(static_cast<guint>(status));
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + (reason ? reason : "Unknown") + "\r\n";
    for (const auto& [name, value] : headers.fields()) {
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    head += "\r\n";
    return head;
}

const std::string& httpDateNow() {
    // Each thread has its own cache, so no lock is needed; a later call on the same thread may
    // overwrite the string returned.
    thread_local std::time_t formattedAt = 0;
    thread_local std::string formatted;
    const std::time_t now = std::time(nullptr);
    // A clock set back also differs, and so formats anew.
    if (now != formattedAt) {
        std::tm utc{};
        gmtime_r(&now, &utc);
        // Names spelled out rather than by strftime, which would follow the locale.
        static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        char text[64];
        // tm_year counts from 1900 (126 is 2026), and tm_wday from Sunday as 0.
        const int length = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[utc.tm_wday],
                                         utc.tm_mday, months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                                         utc.tm_sec);
        formatted.assign(text, static_cast<std::size_t>(length));
        formattedAt = now;
    }
    return formatted;
}

}  // namespace brevina
