/*
 * Serves the regular files below one directory over loopback HTTP and can deliberately misbehave,
 * so that a client's handling of bad mirrors can be exercised. A request to the control path is
 * handled first and changes the settings or lists the log; other requests are logged, then
 * answered at once by a fault mode or passed to the file path. That path picks a tag, range and
 * cut point, then lets libsoup answer or takes the connection over. Taken connections go to
 * self-deleting writers driven by GLib callbacks, so a running main loop is needed after
 * listening.
 */
#include "tools/mirror/mirror_server.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace mirror {

namespace fs = std::filesystem;

namespace {

// These spellings are what the control request accepts for its mode and then parameters and what
// its reply echoes. A new mode needs a row here: without one it cannot be selected by name, and
// nameOf would report it as "normal".
constexpr std::pair<FaultMode, std::string_view> modeNames[] = {
    {FaultMode::normal, "normal"}, {FaultMode::serverError, "500"}, {FaultMode::html, "html"},
    {FaultMode::slow, "slow"},     {FaultMode::truncate, "truncate"}, {FaultMode::noContent, "204"},
    {FaultMode::down, "down"},     {FaultMode::stall, "stall"},       {FaultMode::redirectLoop, "redirect-loop"},
    {FaultMode::huge, "huge"},     {FaultMode::cut, "cut"},
};

constexpr std::pair<EtagMode, std::string_view> etagModeNames[] = {
    {EtagMode::on, "on"}, {EtagMode::off, "off"}, {EtagMode::several, "several"}};

// Look-ups in a table of names; the first entry is the default.
template <typename Value, std::size_t N>
std::optional<Value> valueNamed(const std::pair<Value, std::string_view> (&table)[N], std::string_view name) {
    // The comparison is exact and case-sensitive, so "HTML" is absent although "html" is a mode.
    for (const auto& [value, text] : table)
        if (text == name) return value;
    return std::nullopt;
}
template <typename Value, std::size_t N>
std::string_view nameOf(const std::pair<Value, std::string_view> (&table)[N], Value value) {
    for (const auto& [candidate, text] : table)
        if (candidate == value) return text;
    // Reached only for a value that has no row in the table.
    return table[0].second;
}

// The second, different tag of the "several" mode.
constexpr std::string_view secondEtag = "\"another-tag\"";

void reply(SoupServerMessage* message, int status, std::string_view contentType, std::string_view body) {
    soup_server_message_set_status(message, status, nullptr);
    // The body is copied, so callers may pass temporaries such as a freshly dumped JSON string.
    // The content type goes through a std::string because a string_view need not end in a null
    // byte.
    soup_server_message_set_response(message, std::string(contentType).c_str(), SOUP_MEMORY_COPY, body.data(),
                                     body.size());
}

std::optional<std::string> requestHeader(SoupServerMessage* message, const char* name) {
    // Repeated headers are joined with commas here, so two Range headers look like one list, which
    // singleRange then declines. The returned pointer is not owned by the caller, hence the copy
    // below.
    const char* value = soup_message_headers_get_list(soup_server_message_get_request_headers(message), name);
    if (!value) return std::nullopt;
    return std::string(value);
}

// The file below `root` that a URL path names, or absent: the path is
// percent-decoded (an encoded "/" is refused) and may not have ".." segments.
std::optional<fs::path> resolve(const fs::path& root, const std::string& urlPath) {
    // Null comes back for a malformed escape as well as for an encoded slash, and serveFile turns
    // either into a 404.
    char* decoded = g_uri_unescape_string(urlPath.c_str(), "/");
    if (!decoded) return std::nullopt;
    std::string_view rest(decoded);
    fs::path path = root;
    bool valid = true;
    // Walks the path one segment at a time, dropping empty and "." segments: "/a//./b" becomes
    // root/a/b. A ".." segment ends the walk at once.
    while (valid && !rest.empty()) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment == "..") valid = false;
        else if (!segment.empty() && segment != ".") path /= std::string(segment);
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    // The segments are views into this buffer, so it can be freed only after the loop has copied
    // them into the path.
    g_free(decoded);
    std::error_code ignored;
    // The error_code overload keeps a missing or unreadable path from throwing. A directory is not
    // a regular file, so it is absent too and no index page is looked for.
    if (!valid || !fs::is_regular_file(path, ignored)) return std::nullopt;
    return path;
}

// A strong tag from the content itself, so rewriting a file always changes it.
std::string contentEtag(GBytes* content, bool retagged) {
    gsize size = 0;
    const auto* data = static_cast<const guchar*>(g_bytes_get_data(content, &size));
    gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, data, size);
    // Keeps 32 of the 64 hex digits, and the quotes are part of the tag because it is compared and
    // sent in that form. The suffix simulates a replaced file while the content stays the same.
    std::string tag = "\"" + std::string(digest, 32) + (retagged ? "-changed" : "") + "\"";
    g_free(digest);
    return tag;
}

// Splits the header at commas and trims spaces around each candidate, so a list of two tags
// matches if either equals the current one. Only the content tag is passed in, so the second tag
// of the "several" mode does not produce a match.
bool etagMatches(const std::string& ifNoneMatch, const std::string& etag) {
    std::string_view rest = ifNoneMatch;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        std::string_view candidate = rest.substr(0, comma);
        while (!candidate.empty() && candidate.front() == ' ') candidate.remove_prefix(1);
        while (!candidate.empty() && candidate.back() == ' ') candidate.remove_suffix(1);
        if (candidate == "*" || candidate == etag) return true;
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    return false;
}

std::string_view contentTypeFor(const fs::path& path) {
    const std::string extension = path.extension().string();
    if (extension == ".zip") return "application/zip";
    if (extension == ".json") return "application/json";
    if (extension == ".html") return "text/html; charset=utf-8";
    return "application/octet-stream";
}

// Takes the connection away from the HTTP server, writes `bytes` as they are
// and closes it: for answers no well-behaved server would give.
void answerRawAndClose(SoupServerMessage* message, std::string_view head, std::string_view body) {
    // After this call libsoup no longer answers the message, and the stream reference belongs to
    // this function, which must close and release it.
    GIOStream* stream = soup_server_message_steal_connection(message);
    if (!stream) return;
    GOutputStream* out = g_io_stream_get_output_stream(stream);
    // These writes block until done, so the views need to stay valid only for the duration of the
    // call. Their results are ignored because the connection is closed next either way. With both
    // parts empty the peer just sees a close, which is the "down" mode.
    if (!head.empty()) g_output_stream_write_all(out, head.data(), head.size(), nullptr, nullptr, nullptr);
    if (!body.empty()) g_output_stream_write_all(out, body.data(), body.size(), nullptr, nullptr, nullptr);
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
}

// Writes a body of `remaining` spaces to a connection taken from the HTTP
// server, one piece at a time as the peer takes it, and closes it at the end
// or when the peer goes: a huge body is never held whole.
class PaddingWriter {
public:
    // The writer owns itself and the stream reference: it deletes itself when finished or when a
    // write fails. It must therefore live on the heap, and nobody keeps a pointer to it.
    static void start(GIOStream* stream, std::int64_t remaining) { (new PaddingWriter(stream, remaining))->next(); }

private:
    PaddingWriter(GIOStream* stream, std::int64_t remaining) : m_stream(stream), m_remaining(remaining) {}
    ~PaddingWriter() {
        g_io_stream_close(m_stream, nullptr, nullptr);
        g_object_unref(m_stream);
    }

    void next() {
        // Also covers a negative count, which arises when the file alone is larger than the huge
        // body size. The object is gone after this, so callers must not touch it once next()
        // returns.
        if (m_remaining <= 0) return delete this;
        // The last piece is shorter: 100000 remaining bytes go out as 65536 and then 34464.
        const auto size = static_cast<gsize>(std::min<std::int64_t>(m_remaining, static_cast<std::int64_t>(m_piece.size())));
        // The asynchronous write reads from the buffer after this function has returned, which is
        // why the piece is a member and not a local string.
        g_output_stream_write_all_async(g_io_stream_get_output_stream(m_stream), m_piece.data(), size,
                                        G_PRIORITY_DEFAULT, nullptr, &PaddingWriter::written, this);
    }
    static void written(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<PaddingWriter*>(data);
        gsize count = 0;
        // A failed write usually means the peer has gone; deleting the writer closes the
        // connection.
        if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, &count, nullptr)) return delete self;
        self->m_remaining -= static_cast<std::int64_t>(count);
        self->next();
    }

    GIOStream* m_stream;
    std::int64_t m_remaining;
    std::string m_piece = std::string(64 * 1024, ' ');
};

// A whole number of zero or more, or absent.
std::optional<std::int64_t> countIn(const std::string& text) {
    // Eighteen digits always fit in 64 bits, so the conversion below cannot overflow and throw.
    // Signs, spaces and decimal points are refused by the digit check.
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoll(text);
}

// Writes `head` and then bytes [from, to) of `content` to a connection taken
// from the HTTP server, at most `rate` bytes a second (0: as fast as the peer
// takes them), and closes it: for slow links and cut transfers.
class PacedWriter {
public:
    static void start(GIOStream* stream, std::string head, GBytes* content, std::int64_t from, std::int64_t to,
                      std::int64_t rate) {
        // The writer takes over the stream and adds its own reference to the content, so the
        // caller may release its reference while sending is still under way.
        auto* writer = new PacedWriter(stream, content, from, to, rate);
        GOutputStream* out = g_io_stream_get_output_stream(stream);
        if (!g_output_stream_write_all(out, head.data(), head.size(), nullptr, nullptr, nullptr)) return delete writer;
        // The clock starts after the head has been written, so only body bytes count against the
        // rate.
        writer->m_started = g_get_monotonic_time();
        writer->next();
    }

private:
    PacedWriter(GIOStream* stream, GBytes* content, std::int64_t from, std::int64_t to, std::int64_t rate)
        : m_stream(stream), m_content(g_bytes_ref(content)), m_position(from), m_end(to), m_rate(rate) {}
    ~PacedWriter() {
        g_io_stream_close(m_stream, nullptr, nullptr);
        g_object_unref(m_stream);
        g_bytes_unref(m_content);
    }

    void next() {
        // Equal bounds mean nothing is left to send, as with an empty file, and the writer closes
        // the connection and deletes itself.
        if (m_position >= m_end) return delete this;
        std::int64_t piece = std::min<std::int64_t>(m_end - m_position, 64 * 1024);
        // At 125000 bytes a second a piece is 6250 bytes. Below 20 bytes a second the division
        // gives 0, so the lower bound of 1 keeps the transfer moving.
        if (m_rate > 0) {
            // A twentieth of a second's worth at a time, sent when the rate allows it.
            piece = std::min<std::int64_t>(piece, std::max<std::int64_t>(1, m_rate / 20));
            // The due time comes from the total sent since the start, not from the previous piece,
            // so timer delays do not add up. At 125000 bytes a second, 6250 bytes sent make the
            // next piece due 50000 microseconds after the start; if 10000 have passed, the wait is
            // 40 ms. The first piece is due at once.
            const std::int64_t due = m_started + m_sent * 1000000 / m_rate;
            const std::int64_t wait = due - g_get_monotonic_time();
            // The timer counts whole milliseconds, so a wait of one millisecond or less is skipped
            // and the piece is sent slightly early.
            if (wait > 1000) {
                g_timeout_add(static_cast<guint>(wait / 1000), &PacedWriter::resume, this);
                return;
            }
        }
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(m_content, &size));
        g_output_stream_write_all_async(g_io_stream_get_output_stream(m_stream), data + m_position,
                                        static_cast<gsize>(piece), G_PRIORITY_DEFAULT, nullptr, &PacedWriter::written,
                                        this);
    }
    static gboolean resume(gpointer data) {
        // This may start a write, set a new timer or delete the writer, so the pointer is not used
        // again. The timer is one-shot because next() sets another when it needs one; at most one
        // timer or write is pending at a time.
        static_cast<PacedWriter*>(data)->next();
        return G_SOURCE_REMOVE;
    }
    static void written(GObject* source, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<PacedWriter*>(data);
        gsize count = 0;
        if (!g_output_stream_write_all_finish(G_OUTPUT_STREAM(source), result, &count, nullptr)) return delete self;
        // The position is an offset in the file, while the sent count starts at 0 even for a range
        // that begins further in. Pacing uses the second, so a resumed transfer is not delayed for
        // bytes it skipped.
        self->m_position += static_cast<std::int64_t>(count);
        self->m_sent += static_cast<std::int64_t>(count);
        self->next();
    }

    GIOStream* m_stream;
    GBytes* m_content;
    std::int64_t m_position;
    std::int64_t m_end;
    std::int64_t m_rate;
    std::int64_t m_started = 0;
    std::int64_t m_sent = 0;
};

// One byte range of a file of `size` bytes, [first, last], or absent when the
// header names none that this mirror answers (several ranges, bad syntax,
// nothing inside the file): the whole file is sent then.
std::optional<std::pair<std::int64_t, std::int64_t>> singleRange(const std::string& header, std::int64_t size) {
    // An empty file has no last byte to name, so no range can fit it.
    if (!header.starts_with("bytes=") || header.find(',') != std::string::npos || size == 0) return std::nullopt;
    const std::string asked = header.substr(6);
    const auto dash = asked.find('-');
    if (dash == std::string::npos) return std::nullopt;
    const std::string a = asked.substr(0, dash), b = asked.substr(dash + 1);
    const auto number = countIn;
    // A suffix range counts from the end: "-5" of a 100-byte file gives [95, 99]. A suffix longer
    // than the file is clamped to the whole of it, and "-0" names nothing.
    if (a.empty()) {
        const auto suffix = number(b);
        if (!suffix || *suffix == 0) return std::nullopt;
        return std::pair(std::max<std::int64_t>(0, size - *suffix), size - 1);
    }
    const auto first = number(a);
    if (!first || *first >= size) return std::nullopt;
    if (b.empty()) return std::pair(*first, size - 1);
    // Text after a second dash ends up here and fails the digit check, so "5-7-9" is absent.
    const auto last = number(b);
    if (!last || *last < *first) return std::nullopt;
    // An end past the file is pulled back: "90-500" of a 100-byte file gives [90, 99].
    return std::pair(*first, std::min(*last, size - 1));
}

}  // namespace

std::optional<std::int64_t> parseRate(std::string_view text) {
    // Zero means no limit to the rest of the code and must be asked for in one of these two forms;
    // "0mbit" is refused further down.
    if (text == "off" || text == "0") return 0;
    std::int64_t unit = 0;
    std::string_view number = text;
    // The bare "bit" must come last because the other units end with it too. Tried first, it would
    // leave "1m" as the number for "1mbit", which the digit check refuses.
    for (const auto& [suffix, bits] : {std::pair<std::string_view, std::int64_t>{"gbit", 1000000000},
                                       {"mbit", 1000000},
                                       {"kbit", 1000},
                                       {"bit", 1}}) {
        // Only the unit ignores case, so "10Mbit" is accepted.
        std::string lower(text);
        for (char& c : lower) c = static_cast<char>(g_ascii_tolower(c));
        if (lower.ends_with(suffix)) {
            unit = bits;
            number = text.substr(0, text.size() - suffix.size());
            break;
        }
    }
    if (unit == 0 || number.empty() || number.find_first_not_of("0123456789.") != std::string_view::npos) return std::nullopt;
    const double value = std::stod(std::string(number));
    // Bits become bytes, rounded down: "1mbit" gives 125000 and "0.5kbit" gives 62.
    const auto bytes = static_cast<std::int64_t>(value * static_cast<double>(unit) / 8);
    // A rate such as "7bit" rounds down to 0 bytes, which would otherwise be taken as unlimited.
    if (bytes <= 0) return std::nullopt;
    return bytes;
}

std::optional<FaultMode> parseFaultMode(std::string_view name) { return valueNamed(modeNames, name); }
std::string_view faultModeName(FaultMode mode) { return nameOf(modeNames, mode); }
std::optional<EtagMode> parseEtagMode(std::string_view name) { return valueNamed(etagModeNames, name); }
std::string_view etagModeName(EtagMode mode) { return nameOf(etagModeNames, mode); }

MirrorServer::MirrorServer(fs::path root, MirrorSettings settings)
    : m_root(std::move(root)), m_settings(settings), m_server(soup_server_new("server-header", "brevina-mirror", nullptr)) {
    // The null path makes this the handler for all paths. The server keeps a raw pointer to this
    // object, so the object must stay at its address until the destructor has disconnected the
    // server.
    soup_server_add_handler(m_server, nullptr, &MirrorServer::onRequest, this, nullptr);
}

MirrorServer::~MirrorServer() {
    // These streams were taken from libsoup and their references are held here, so disconnecting
    // the server does not release them.
    for (GIOStream* stream : m_stalled) {
        g_io_stream_close(stream, nullptr, nullptr);
        g_object_unref(stream);
    }
    soup_server_disconnect(m_server);
    g_object_unref(m_server);
}

int MirrorServer::listen(int port) {
    GError* error = nullptr;
    GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
    GSocketAddress* address = g_inet_socket_address_new(loopback, static_cast<guint16>(port));
    const bool listening = soup_server_listen(m_server, address, static_cast<SoupServerListenOptions>(0), &error);
    // Both address objects are released before the result is checked, so the throwing path does
    // not leak them.
    g_object_unref(address);
    g_object_unref(loopback);
    if (!listening) {
        std::string text = error->message;
        g_error_free(error);
        throw std::runtime_error("Cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + text);
    }
    GSList* uris = soup_server_get_uris(m_server);
    // With port 0 the system picks the port, so the real one is read back from the server's own
    // URI; -1 stands for no URI at all.
    const int bound = uris ? g_uri_get_port(static_cast<GUri*>(uris->data)) : -1;
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return bound;
}

void MirrorServer::onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query,
                             gpointer self) {
    auto* server = static_cast<MirrorServer*>(self);
    const std::string urlPath = path ? path : "/";
    // Control requests are taken out before logging and before the mode is looked at. A mirror in
    // the "down" or "slow" mode can thus still be switched back, and the log holds only client
    // traffic.
    if (urlPath == "/__control" || urlPath.starts_with("/__control/")) return server->handleControl(message, urlPath, query);

    const std::string method = soup_server_message_get_method(message);
    server->m_requests.push_back({method, urlPath, requestHeader(message, "If-None-Match"),
                                  requestHeader(message, "Range"), requestHeader(message, "If-Range")});
    // This reference holds only until the log next grows or is cleared. It is used within this
    // call and must not be kept by a writer that outlives it.
    Request& record = server->m_requests.back();

    switch (server->m_settings.mode) {
        case FaultMode::serverError: return reply(message, 500, "text/plain", "Internal Server Error");
        case FaultMode::html:
            return reply(message, 200, "text/html; charset=utf-8",
                         "<!DOCTYPE html>\n<html><body><h1>Down for maintenance</h1></body></html>\n");
        // Nothing here resumes the message, so the client waits until it gives up or the
        // connection ends.
        case FaultMode::slow: return soup_server_message_pause(message);
        case FaultMode::down: return answerRawAndClose(message, {}, {});
        case FaultMode::redirectLoop: {
            soup_message_headers_replace(soup_server_message_get_response_headers(message), "Location",
                                         urlPath.c_str());
            return reply(message, 302, "text/plain", "Found");
        }
        // These modes need the file's content, its tag or the method, so serveFile carries them
        // out.
        case FaultMode::normal:
        case FaultMode::stall:
        case FaultMode::huge:
        case FaultMode::cut:
        case FaultMode::truncate:
        case FaultMode::noContent: break;
    }
    if (method != "GET" && method != "HEAD") return reply(message, 405, "text/plain", "Method Not Allowed");
    server->serveFile(message, urlPath, record);
}

void MirrorServer::afterCut() {
    // With the default the mode stays "cut", so later answers that span the offset are cut as
    // well.
    if (m_settings.afterCut != FaultMode::cut) m_settings.mode = m_settings.afterCut;
}

void MirrorServer::handleControl(SoupServerMessage* message, const std::string& path, GHashTable* query) {
    const std::string method = soup_server_message_get_method(message);
    if (path == "/__control/requests" && method == "GET") {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& r : m_requests)
            list.push_back({{"method", r.method}, {"path", r.path},
                            {"ifNoneMatch", r.ifNoneMatch ? nlohmann::json(*r.ifNoneMatch) : nlohmann::json()},
                            {"range", r.range ? nlohmann::json(*r.range) : nlohmann::json()},
                            {"ifRange", r.ifRange ? nlohmann::json(*r.ifRange) : nlohmann::json()},
                            {"status", r.status},
                            {"bytes", r.bytes}});
        return reply(message, 200, "application/json", list.dump());
    }
    if (path != "/__control" || method != "POST") return reply(message, 404, "text/plain", "Unknown control request");

    auto parameter = [query](const char* name) -> std::optional<std::string> {
        // The table is null when the request has no query string, and each parameter then counts
        // as not given.
        const char* value = query ? static_cast<const char*>(g_hash_table_lookup(query, name)) : nullptr;
        if (!value) return std::nullopt;
        return std::string(value);
    };
    // Changes are collected in a copy and stored only after the last check, so a 400 for one
    // parameter leaves the settings, the log and the GET count as they were.
    MirrorSettings next = m_settings;
    if (auto mode = parameter("mode")) {
        auto parsed = parseFaultMode(*mode);
        if (!parsed) return reply(message, 400, "text/plain", "Unknown mode " + *mode);
        next.mode = *parsed;
    }
    if (auto etag = parameter("etag")) {
        auto parsed = parseEtagMode(*etag);
        if (!parsed) return reply(message, 400, "text/plain", "etag must be on, off or several");
        next.etags = *parsed;
    }
    if (auto ranges = parameter("ranges")) {
        if (*ranges != "on" && *ranges != "off") return reply(message, 400, "text/plain", "ranges must be on or off");
        next.ranges = *ranges == "on";
    }
    if (auto rate = parameter("rate")) {
        auto parsed = parseRate(*rate);
        if (!parsed) return reply(message, 400, "text/plain", "Unknown rate " + *rate);
        next.rateBytesPerSecond = *parsed;
    }
    // Sets only the offset; the cut happens once the mode is "cut" too.
    if (auto cut = parameter("cut")) {
        const auto offset = countIn(*cut);
        if (!offset) return reply(message, 400, "text/plain", "cut must be a file offset");
        next.cutAt = *offset;
    }
    if (auto then = parameter("then")) {
        auto parsed = parseFaultMode(*then);
        if (!parsed) return reply(message, 400, "text/plain", "Unknown mode " + *then);
        next.afterCut = *parsed;
    }
    if (auto retag = parameter("retag-after")) {
        const auto count = countIn(*retag);
        // The upper limit keeps the count within an int for the cast below.
        if (!count || *count > 1000000) return reply(message, 400, "text/plain", "retag-after must be a count");
        next.retagAfter = static_cast<int>(*count);
    }
    if (parameter("clear") == "1") m_requests.clear();
    m_settings = next;
    // Counting restarts with each accepted control request, even one without parameters, so a tag
    // that had changed goes back to its first form.
    m_gets = 0;
    // The rate is echoed in bytes a second, not in the unit it was given in: "1mbit" comes back as
    // 125000.
    reply(message, 200, "text/plain",
          "mode=" + std::string(faultModeName(m_settings.mode)) + " etag=" + std::string(etagModeName(m_settings.etags)) +
              " ranges=" + (m_settings.ranges ? "on" : "off") + " rate=" + std::to_string(m_settings.rateBytesPerSecond));
}

void MirrorServer::serveFile(SoupServerMessage* message, const std::string& urlPath, Request& record) {
    const std::optional<fs::path> file = resolve(m_root, urlPath);
    record.status = 404;
    if (!file) return reply(message, 404, "text/plain", "Not Found");

    GError* error = nullptr;
    GMappedFile* mapped = g_mapped_file_new(file->c_str(), FALSE, &error);
    if (!mapped) {
        std::string text = error->message;
        g_error_free(error);
        return reply(message, 500, "text/plain", text);
    }
    GBytes* content = g_mapped_file_get_bytes(mapped);
    // The bytes object keeps the mapping alive on its own, so this reference can go at once.
    g_mapped_file_unref(mapped);

    // Hashing the content is the one costly step of an answer: only when tags are served.
    const bool tagged = m_settings.etags != EtagMode::off;
    const bool isGet = std::string_view(soup_server_message_get_method(message)) == "GET";
    // Only a GET for a file that exists counts, including one later answered with 304. A HEAD
    // leaves the count alone but shows whichever tag is current.
    if (isGet) ++m_gets;
    // With a limit of 2, the first and second GET carry the original tag and the third is the
    // first to carry the changed one.
    const bool retagged = m_settings.retagAfter > 0 && m_gets > m_settings.retagAfter;
    const std::string etag = tagged ? contentEtag(content, retagged) : std::string();
    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    if (tagged) soup_message_headers_replace(headers, "ETag", etag.c_str());
    // Appending adds a second ETag header line, where replacing would drop the first.
    if (m_settings.etags == EtagMode::several) soup_message_headers_append(headers, "ETag", std::string(secondEtag).c_str());
    // The head of an answer written straight to the connection, without its blank line.
    auto rawHead = [&](std::optional<gsize> length) {
        std::string head = "HTTP/1.1 200 OK\r\nContent-Type: " + std::string(contentTypeFor(*file)) + "\r\n";
        if (length) head += "Content-Length: " + std::to_string(*length) + "\r\n";
        if (tagged) head += "ETag: " + etag + "\r\n";
        if (m_settings.etags == EtagMode::several) head += "ETag: " + std::string(secondEtag) + "\r\n";
        // The blank line that ends the head is included, so body bytes can follow directly.
        return head + "Connection: close\r\n\r\n";
    };
    gsize size = 0;
    // This pointer belongs to the content and is valid only until the release at the end, so code
    // that sends later needs its own reference.
    const auto* data = static_cast<const char*>(g_bytes_get_data(content, &size));

    if (m_settings.ranges) soup_message_headers_replace(headers, "Accept-Ranges", "bytes");
    // The range this answer sends: only when ranges are on, and, with an
    // If-Range, only when it names the current tag. libsoup would answer a
    // Range header on a whole 200 answer itself, so a range that is not to be
    // honoured is taken off the request.
    std::optional<std::pair<std::int64_t, std::int64_t>> range;
    if (const auto asked = requestHeader(message, "Range")) {
        const auto ifRange = requestHeader(message, "If-Range");
        // The fault modes send what they send, ranges or not.
        const bool answersRanges = m_settings.mode == FaultMode::normal || m_settings.mode == FaultMode::cut;
        // If-Range is compared as a plain string, so a date in it never equals the tag and the
        // whole file is sent.
        const bool honoured =
            m_settings.ranges && answersRanges && isGet && (!ifRange || (tagged && *ifRange == etag));
        if (honoured) range = singleRange(*asked, static_cast<std::int64_t>(size));
        if (!range) soup_message_headers_remove(soup_server_message_get_request_headers(message), "Range");
    }
    const std::int64_t from = range ? range->first : 0;
    // From here on the end is exclusive, while the parsed range and Content-Range use an inclusive
    // last byte: "bytes=0-99" gives from 0 and to 100.
    const std::int64_t to = range ? range->second + 1 : static_cast<std::int64_t>(size);
    // The offset must lie strictly inside the answer. With a 5000-byte file cut at 2000, a plain
    // GET sends 2000 bytes, and a follow-up for "bytes=2000-" starts at the cut and runs to the
    // end.
    const bool cutting = isGet && m_settings.mode == FaultMode::cut && from < m_settings.cutAt && m_settings.cutAt < to;
    record.status = range ? 206 : 200;
    record.bytes = isGet ? (cutting ? m_settings.cutAt - from : to - from) : 0;

    const std::optional<std::string> ifNoneMatch = requestHeader(message, "If-None-Match");
    // Tested before the branches below, so a matching tag gets a 304 even when a range, a rate or
    // one of the remaining fault modes is in force.
    if (tagged && ifNoneMatch && etagMatches(*ifNoneMatch, etag)) {
        record.status = 304;
        record.bytes = 0;
        soup_server_message_set_status(message, 304, nullptr);
    } else if (isGet && (cutting || m_settings.rateBytesPerSecond > 0)) {
        // Written by hand: paced for a slow link, or closed at the cut.
        if (GIOStream* stream = soup_server_message_steal_connection(message)) {
            std::string head = range ? "HTTP/1.1 206 Partial Content\r\n" : "HTTP/1.1 200 OK\r\n";
            head += "Content-Type: " + std::string(contentTypeFor(*file)) + "\r\n";
            // Declares the full length even when the body will be cut, which is how the client can
            // tell that the transfer ended early.
            head += "Content-Length: " + std::to_string(to - from) + "\r\n";
            if (range)
                head += "Content-Range: bytes " + std::to_string(from) + "-" + std::to_string(to - 1) + "/" +
                        std::to_string(size) + "\r\n";
            if (m_settings.ranges) head += "Accept-Ranges: bytes\r\n";
            if (tagged) head += "ETag: " + etag + "\r\n";
            head += "Connection: close\r\n\r\n";
            PacedWriter::start(stream, std::move(head), content, from, cutting ? m_settings.cutAt : to,
                               m_settings.rateBytesPerSecond);
        }
        // The writer may still be sending at this point. It was given its bounds and rate by
        // value, so the change of mode affects only later requests.
        if (cutting) afterCut();
    } else if (range) {
        soup_server_message_set_status(message, 206, nullptr);
        soup_message_headers_set_content_type(headers, std::string(contentTypeFor(*file)).c_str(), nullptr);
        soup_message_headers_set_content_range(headers, from, to - 1, static_cast<goffset>(size));
        // The slice shares the file's memory and holds its own reference to it, so no bytes are
        // copied.
        GBytes* slice = g_bytes_new_from_bytes(content, static_cast<gsize>(from), static_cast<gsize>(to - from));
        soup_message_body_append_bytes(soup_server_message_get_response_body(message), slice);
        g_bytes_unref(slice);
    } else if (isGet && m_settings.mode == FaultMode::noContent) {
        record.status = 204;
        record.bytes = 0;
        soup_server_message_set_status(message, 204, nullptr);
    } else if (isGet && m_settings.mode == FaultMode::truncate) {
        // Half is rounded down: a 5-byte file declares 5 bytes and sends 2.
        record.bytes = static_cast<std::int64_t>(size / 2);
        answerRawAndClose(message, rawHead(size), std::string_view(data, size / 2));
    } else if (isGet && m_settings.mode == FaultMode::stall) {
        // Half the body, then silence on an open connection: the client's receive time-out must end it.
        if (GIOStream* stream = soup_server_message_steal_connection(message)) {
            GOutputStream* out = g_io_stream_get_output_stream(stream);
            const std::string head = rawHead(size);
            g_output_stream_write_all(out, head.data(), head.size(), nullptr, nullptr, nullptr);
            g_output_stream_write_all(out, data, size / 2, nullptr, nullptr, nullptr);
            g_output_stream_flush(out, nullptr, nullptr);
            // Keeping the reference holds the connection open, since releasing the last one would
            // close it. It is given up only in the destructor.
            m_stalled.push_back(stream);
        }
    } else if (isGet && m_settings.mode == FaultMode::huge) {
        // No declared length: the body ends when the connection closes, so only counting tells its size.
        if (GIOStream* stream = soup_server_message_steal_connection(message)) {
            GOutputStream* out = g_io_stream_get_output_stream(stream);
            const std::string head = rawHead(std::nullopt);
            g_output_stream_write_all(out, head.data(), head.size(), nullptr, nullptr, nullptr);
            g_output_stream_write_all(out, data, size, nullptr, nullptr, nullptr);
            // The file's own bytes count towards the total: a 1000-byte file is followed by
            // 104856600 spaces.
            PaddingWriter::start(stream, hugeBodySize - static_cast<std::int64_t>(size));
        }
    } else {
        // Besides plain GET answers, this takes HEAD requests in the modes handled here, and GETs
        // in the "cut" mode that do not span the offset.
        soup_server_message_set_status(message, 200, nullptr);
        soup_message_headers_set_content_type(headers, std::string(contentTypeFor(*file)).c_str(), nullptr);
        if (size > 0) soup_message_body_append_bytes(soup_server_message_get_response_body(message), content);
    }
    // Drops only this function's reference; a paced writer or a response body still using the
    // content holds its own.
    g_bytes_unref(content);
}

}  // namespace mirror
