// Who may read the file routes, and the cross-origin fields of their answers.
//
// The file routes ("/__custom/" and the four namespace routes) hand out the
// learner's own files, so only the shell's own pages may read them: pages of
// the local origin and of configured development servers. A browser says who
// asks: "Origin" on every CORS request and every request that is not a GET or
// HEAD, "Sec-Fetch-Site" on every request (WebKit, Chromium, Firefox). A
// request that shows another origin, or an opaque one ("null"), is refused.
// A request with neither field does not come from a web page; the peer check
// has already admitted its process as the learner's own.
//
// Pure functions: the server thread calls them with a snapshot of the origins.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/http/request_head.h"

namespace brevina {

struct PageOrigins {
    std::string local;                     // "https://localhost:<port>"
    std::vector<std::string> development;  // the configured development servers' origins
};

struct FileRouteVerdict {
    bool allowed = false;
    // Access-Control-Allow-Origin: the trusted origin that asked, else the
    // local origin; never "*".
    std::string allowOrigin;
    // Cross-Origin-Resource-Policy: "same-origin", or "cross-origin" for the
    // page of a development server (another origin that must embed the files).
    std::string_view resourcePolicy = "same-origin";
    // Who asked, for the refusal's log line: an origin, "null", or the fetch
    // site a browser reported ("cross-site", "same-site").
    std::string requester;
};

FileRouteVerdict judgeFileRouteRequest(const RequestHead& request, const PageOrigins& origins);

// The Content-Security-Policy of a document served from a file route: its
// scripts may run, but in an opaque origin, so that they can neither script
// the shell's page nor read the local origin.
inline constexpr std::string_view fileDocumentPolicy = "sandbox allow-scripts allow-forms allow-modals allow-popups";

// Whether content of this type becomes a document that can run script when a
// frame shows it: HTML, XHTML, SVG and XML.
bool rendersAsScriptableDocument(std::string_view contentType);

}  // namespace brevina

namespace brevina {

// The page origins in force, set from the application's thread (when the
// app variant is read) and read by the server's thread at each request.
// Safe from any thread.
class SharedPageOrigins {
public:
    void set(PageOrigins origins);
    std::shared_ptr<const PageOrigins> get() const;

private:
    mutable std::mutex m_mutex;
    std::shared_ptr<const PageOrigins> m_current = std::make_shared<const PageOrigins>();
};

}  // namespace brevina
