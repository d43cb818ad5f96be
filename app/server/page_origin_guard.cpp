#include "app/server/page_origin_guard.h"

#include <algorithm>
#include <array>
#include <optional>

#include "app/http/http_token.h"
#include "app/net/url_origin.h"

namespace brevina {

namespace {

FileRouteVerdict allowedFor(std::string_view origin, const PageOrigins& origins) {
    FileRouteVerdict verdict;
    verdict.allowed = true;
    verdict.requester = std::string(origin);
    verdict.allowOrigin = origin.empty() ? origins.local : std::string(origin);
    if (!origin.empty() && origin != origins.local) verdict.resourcePolicy = "cross-origin";
    return verdict;
}

FileRouteVerdict refused(std::string requester, const PageOrigins& origins) {
    FileRouteVerdict verdict;
    verdict.requester = std::move(requester);
    verdict.allowOrigin = origins.local;
    return verdict;
}

}  // namespace

FileRouteVerdict judgeFileRouteRequest(const RequestHead& request, const PageOrigins& origins) {
    // The Origin field names the page exactly whenever a browser sends it.
    if (const auto origin = request.header("origin")) {
        if (*origin == origins.local || isOriginIn(*origin, origins.development))
            return allowedFor(*origin, origins);
        return refused(origin->empty() ? std::string("null") : std::string(*origin), origins);
    }
    const auto site = request.header("sec-fetch-site");
    if (!site) return allowedFor({}, origins);  // not a web page
    // "none": a load the shell itself started (the address of the view).
    if (sameToken(*site, "same-origin") || sameToken(*site, "none")) return allowedFor({}, origins);
    // Elements of another origin's page (img, video, iframe) send no Origin;
    // only a development server's page is let through, known by its referrer.
    if (const auto referrer = request.header("referer")) {
        const std::optional<std::string> referrerOrigin = originOf(*referrer);
        if (referrerOrigin && isOriginIn(*referrerOrigin, origins.development))
            return allowedFor(*referrerOrigin, origins);
    }
    return refused(std::string(*site), origins);
}

bool rendersAsScriptableDocument(std::string_view contentType) {
    const std::string_view essence = contentType.substr(0, contentType.find(';'));
    static constexpr std::array<std::string_view, 5> documentTypes{
        "text/html", "application/xhtml+xml", "image/svg+xml", "application/xml", "text/xml"};
    return std::any_of(documentTypes.begin(), documentTypes.end(),
                       [&](std::string_view type) { return sameToken(essence, type); });
}

}  // namespace brevina

namespace brevina {

void SharedPageOrigins::set(PageOrigins origins) {
    auto next = std::make_shared<const PageOrigins>(std::move(origins));
    const std::lock_guard lock(m_mutex);
    m_current = std::move(next);
}

std::shared_ptr<const PageOrigins> SharedPageOrigins::get() const {
    const std::lock_guard lock(m_mutex);
    return m_current;
}

}  // namespace brevina
