// The head of an HTTP/1.1 response: its header fields, and the status line
// and fields as they go on the wire.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevina {

class ResponseHeaders {
public:
    // Sets the field `name` (case-insensitive) to `value`, in place of any
    // value it had; a new field goes after those set before it.
    void replace(std::string_view name, std::string value);
    void remove(std::string_view name);
    std::optional<std::string_view> get(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& fields() const { return m_fields; }

private:
    std::vector<std::pair<std::string, std::string>> m_fields;
};

// "HTTP/1.1 <status> <reason>", the fields, and the blank line that ends the head.
std::string formatResponseHead(int status, const ResponseHeaders& headers);

// The current time as an HTTP date ("Wed, 16 Dec 2026 20:30:00 GMT"),
// formatted at most once a second per thread.
const std::string& httpDateNow();

}  // namespace brevina
