#include "app/config/global_state_service.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "app/config/mirror_list.h"
#include "app/logging/logger.h"
#include "app/runtime/bounded_json.h"
#include "app/runtime/when_all.h"

namespace brevina {

namespace {

constexpr const char* documentKey = "global-config-doc";
constexpr const char* etagKey = "global-config-etag";
// Configuration documents are a few kilobytes; a mirror that sends more is refused.
constexpr std::int64_t documentSizeLimit = 8 * 1024 * 1024;

std::string orNull(const std::optional<std::string>& value) { return value ? *value : "null"; }

// A body that holds a JSON object, else nothing. Bodies that do not even begin
// with "{" (an HTML page, say) are passed over without a log line.
std::optional<Json> parseBody(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos || text[first] != '{') return std::nullopt;
    try {
        Json decoded = parseJson(text);
        if (!decoded.is_object()) throw std::runtime_error("The document is not a JSON object");
        return decoded;
    } catch (const std::exception& e) {
        Logger::error(LogTag::app, "GlobalStateService: JSON parse", e);
    }
    return std::nullopt;
}

// The response's single "etag" header, or absent; several values are an error.
std::optional<std::string> singleEtag(const HttpResponse& response) {
    std::vector<std::string> values = response.headerValues("etag");
    if (values.size() > 1) throw std::runtime_error("The response has more than one ETag header");
    if (values.empty()) return std::nullopt;
    return std::move(values.front());
}

// The stored document as a configuration; a damaged one is reported and passed
// over, so the mirrors are still asked and can replace it.
std::optional<GlobalConfig> parseCachedDocument(const std::optional<Json>& document) {
    if (!document || !document->is_object()) return std::nullopt;
    try {
        return GlobalConfig::fromJson(*document);
    } catch (const std::exception& e) {
        Logger::error(LogTag::app, "GlobalStateService: Cache load", e);
    }
    return std::nullopt;
}

void logMirrorFailure(const std::string& url, std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const HttpError& e) {
        const std::optional<std::string> status = e.status() ? std::optional(std::to_string(*e.status())) : std::nullopt;
        Logger::error(LogTag::app,
                      "GlobalStateService: Failed from " + url + " [" + std::string(e.kindName()) +
                          "] status=" + orNull(status) + " error=" + orNull(e.underlying()) +
                          " msg=" + (e.message().empty() ? std::string("null") : e.message()),
                      e);
    } catch (const std::exception& e) {
        Logger::error(LogTag::app, "GlobalStateService: Error from " + url, e);
    } catch (...) {
        Logger::error(LogTag::app, "GlobalStateService: Error from " + url, describeError(failure));
    }
}

}  // namespace

GlobalStateService& GlobalStateService::instance() {
    static auto* service =
        new GlobalStateService(LocalStorageService::instance(), configuredMirrorUrls(), createHttpClient());
    return *service;
}

GlobalStateService::GlobalStateService(LocalStorageService& storage, std::vector<std::string> mirrorUrls,
                                       std::unique_ptr<HttpClient> client)
    : m_storage(storage), m_mirrorUrls(std::move(mirrorUrls)), m_client(std::move(client)) {}

Task<void> GlobalStateService::init() {
    m_state.set(GlobalAppState::loading);
    m_errorMessage.reset();

    std::exception_ptr failure;
    try {
        co_await loadCachedCopy();
        co_await fetchFromMirrors();
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        const std::string text = describeError(failure);
        Logger::error(LogTag::app, "GlobalStateService: Init", text);
        if (!m_config.get()) {
            m_errorMessage = text;
            m_state.set(GlobalAppState::error);
        } else {
            m_state.set(GlobalAppState::running);
        }
        co_return;
    }
    if (!m_config.get()) {
        m_errorMessage = std::string(noConfigMessage);
        m_state.set(GlobalAppState::error);
        co_return;
    }
    m_state.set(GlobalAppState::running);
}

Task<void> GlobalStateService::loadCachedCopy() {
    m_cachedDocumentLoaded = false;
    std::vector<Task<std::optional<Json>>> reads;
    reads.push_back(m_storage.readJson(StorageNamespace::global, etagKey));
    reads.push_back(m_storage.readRecordData(documentKey));
    std::vector<std::optional<Json>> cached = co_await whenAll(std::move(reads));
    const std::optional<Json>& etagEntry = cached[0];
    const std::optional<Json>& document = cached[1];

    // A damaged cache entry is reported and passed over, so the mirrors are
    // still asked and can replace it; it must not lock the application out.
    try {
        m_storedEtag.reset();
        if (etagEntry) {
            auto it = etagEntry->find("etag");
            if (it != etagEntry->end() && !it->is_null()) {
                if (!it->is_string()) throw std::runtime_error("The stored \"etag\" is not a string");
                m_storedEtag = it->get<std::string>();
            }
        }
    } catch (const std::exception& e) {
        Logger::error(LogTag::app, "GlobalStateService: Cache load", e);
    }
    if (std::optional<GlobalConfig> config = parseCachedDocument(document)) {
        m_config.set(std::move(*config));
        m_cachedDocumentLoaded = true;
    }
}

Task<std::optional<GlobalConfig>> GlobalStateService::cachedConfig() {
    co_return parseCachedDocument(co_await m_storage.readRecordData(documentKey));
}

Task<void> GlobalStateService::fetchFromMirrors() {
    for (const std::string& url : m_mirrorUrls) {
        std::exception_ptr failure;
        try {
            if (co_await fetchFrom(url) == MirrorOutcome::stop) co_return;
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) logMirrorFailure(url, failure);
    }
}

Task<GlobalStateService::MirrorOutcome> GlobalStateService::fetchFrom(std::string url) {
    HttpRequest request{.url = url, .responseType = ResponseType::text,
                        .validateStatus = [](int status) { return status == 200 || status == 304; },
                        .maxBodyBytes = documentSizeLimit};
    const bool revalidating = m_cachedDocumentLoaded && m_storedEtag;
    if (revalidating) request.headers.emplace_back("If-None-Match", *m_storedEtag);

    HttpResponse response = co_await m_client->send(std::move(request));
    Logger::debug(LogTag::app, "GlobalStateService: GET " + url + " → " + std::to_string(response.status));

    // A 304 confirms only the copy that was asked about; answered to a request
    // that named none, it confirms nothing, and the next mirror is asked.
    if (response.status == 304) co_return revalidating ? MirrorOutcome::stop : MirrorOutcome::tryNext;
    if (response.status != 200 || response.body.empty()) co_return MirrorOutcome::tryNext;

    std::optional<std::string> etag = singleEtag(response);
    std::optional<Json> document = parseBody(response.body);
    if (!document) co_return MirrorOutcome::tryNext;

    // Only a document that parses is kept: a stored document that does not
    // would fail every later cache load.
    GlobalConfig parsed = GlobalConfig::fromJson(*document);
    co_await storeDocument(std::move(*document), std::move(etag));
    m_config.set(std::move(parsed));
    co_return MirrorOutcome::stop;
}

Task<void> GlobalStateService::storeDocument(Json document, std::optional<std::string> etag) {
    co_await m_storage.saveRecord(StorageNamespace::global, documentKey, std::move(document), etag);
    if (!etag) co_return;
    m_storedEtag = etag;
    Json entry = Json::object();
    entry["etag"] = *etag;
    co_await m_storage.writeJson(StorageNamespace::global, etagKey, std::move(entry));
}

}  // namespace brevina
