// MirrorServer: a directory served over plain HTTP on 127.0.0.1, the way a
// content mirror serves it: GET and HEAD with a strong ETag (a hash of the
// content), 304 for a matching If-None-Match, 404 for anything else.
//
// GET answers a single byte range ("Range: bytes=a-b", "a-" or "-n") with 206
// and Content-Range, unless an If-Range names another tag (then the whole
// file, 200); every answer says "Accept-Ranges: bytes". Ranges can be turned
// off, as on a mirror that does not support them.
//
// A fault mode makes it misbehave like a broken mirror, and a rate limit makes
// it a slow link. The mode, the ETag switch, ranges and the rate can be
// changed at run time:
//   POST /__control?mode=normal|500|html|slow|truncate|204|down|stall|redirect-loop|huge|cut
//                  &etag=on|off|several&ranges=on|off&rate=1mbit|off&cut=OFFSET&then=MODE
//                  &retag-after=N&clear=1
//   GET  /__control/requests   -> JSON array of the requests served so far
//        ({"method", "path", "ifNoneMatch", "range", "ifRange", "status",
//        "bytes"}); clear=1 above empties it.
// "bytes" counts the body bytes the mirror sent for that request.
#pragma once

#include <libsoup/soup.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirror {

enum class FaultMode {
    normal,
    serverError,  // "500": every request answers 500
    html,         // "html": every request answers 200 with an HTML page
    slow,         // "slow": requests are never answered
    truncate,     // "truncate": GET declares the full length, sends half, closes
    noContent,    // "204": GET answers 204 without a body
    down,         // "down": connections are closed without an answer
    stall,        // "stall": GET sends the headers and half the body, then nothing more
    redirectLoop, // "redirect-loop": every request is redirected to itself
    huge,         // "huge": GET sends the file padded with spaces to 100 MiB, written as it goes
    cut,          // "cut": a GET whose body spans file offset `cutAt` is closed there, once it
                  // has sent the bytes before it; then the mode becomes `afterCut`
};

// How responses carry entity tags: one tag, none, or two different ones.
enum class EtagMode { on, off, several };

std::optional<FaultMode> parseFaultMode(std::string_view name);
std::string_view faultModeName(FaultMode mode);
std::optional<EtagMode> parseEtagMode(std::string_view name);
std::string_view etagModeName(EtagMode mode);

struct MirrorSettings {
    FaultMode mode = FaultMode::normal;
    EtagMode etags = EtagMode::on;
    bool ranges = true;
    // Body bytes a second for every GET answer; 0: as fast as the peer takes them.
    std::int64_t rateBytesPerSecond = 0;
    // The "cut" mode: the file offset at which answers are cut, and the mode
    // that follows a cut.
    std::int64_t cutAt = 0;
    FaultMode afterCut = FaultMode::cut;
    // After this many GET answers the file's tag changes (0: never), as when
    // the file is replaced between two requests.
    int retagAfter = 0;
};

// A rate such as "1mbit", "500kbit", "10Mbit", "2000000bit" or "off"/"0", as
// bytes a second; absent for text that is no rate.
std::optional<std::int64_t> parseRate(std::string_view text);

// The size of a body in the "huge" mode.
inline constexpr std::int64_t hugeBodySize = 100 * 1024 * 1024;

class MirrorServer {
public:
    MirrorServer(std::filesystem::path root, MirrorSettings settings);
    ~MirrorServer();
    MirrorServer(const MirrorServer&) = delete;
    MirrorServer& operator=(const MirrorServer&) = delete;

    // Binds 127.0.0.1 (port 0: any free port); returns the port. Throws on failure.
    int listen(int port);

private:
    struct Request {
        std::string method;
        std::string path;
        std::optional<std::string> ifNoneMatch;
        std::optional<std::string> range;
        std::optional<std::string> ifRange;
        int status = 0;
        std::int64_t bytes = 0;
    };

    static void onRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query, gpointer self);
    void handleControl(SoupServerMessage* message, const std::string& path, GHashTable* query);
    void serveFile(SoupServerMessage* message, const std::string& path, Request& record);
    void afterCut();

    std::filesystem::path m_root;
    MirrorSettings m_settings;
    SoupServer* m_server;
    std::vector<Request> m_requests;
    int m_gets = 0;  // GET answers since the last settings change
    // Connections left silent in the "stall" mode; closed when the server goes.
    std::vector<GIOStream*> m_stalled;
};

}  // namespace mirror
