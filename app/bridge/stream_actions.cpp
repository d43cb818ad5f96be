#include "app/bridge/stream_actions.h"

#include <gio/gio.h>

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "app/bridge/bridge_dispatcher.h"
#include "app/bridge/handler_reply.h"
#include "app/media/stream_session_registry.h"
#include "app/net/http_client.h"
#include "app/runtime/file_io.h"
#include "app/server/percent_decoding.h"
#include "app/storage/base64.h"
#include "app/storage/local_storage_service.h"

namespace brevina {

namespace {

StreamSessionRegistry& sessions() { return StreamSessionRegistry::instance(); }

Json dataReply(const std::string& plain) {
    Json reply = Json::object();
    reply["success"] = true;
    reply["data"] = base64::encode(plain);
    return reply;
}

Json sessionNotFound(const std::string& streamId) { return failureReply("Stream session not found: " + streamId); }

// Urls of the application's own file server; their files are read from disk.
bool isLocalUrl(std::string_view url) {
    for (std::string_view prefix : {"http://localhost", "https://localhost", "http://127.0.0.1", "https://127.0.0.1"})
        if (url.starts_with(prefix)) return true;
    return false;
}

// The url's path segments, percent-decoded, without the leading empty one.
std::vector<std::string> pathSegments(const std::string& url) {
    GError* error = nullptr;
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED_PATH, &error);
    if (!uri) {
        std::string text = error ? error->message : "invalid URL";
        g_clear_error(&error);
        throw std::invalid_argument("Malformed url: " + text);
    }
    std::string path = g_uri_get_path(uri);
    g_uri_unref(uri);

    std::vector<std::string> segments;
    if (path.starts_with('/')) path.erase(0, 1);
    if (path.empty()) return segments;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        const std::string raw = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        segments.push_back(percentDecodeComponent(raw));  // decoded as the file server decodes its paths
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return segments;
}

std::string joinFrom(const std::vector<std::string>& segments, std::size_t first) {
    std::string joined;
    for (std::size_t i = first; i < segments.size(); ++i) {
        if (i > first) joined += '/';
        joined += segments[i];
    }
    return joined;
}

// The local file that a url of the file server names, when it names one of
// the two routes that map to files: downloads and absolute custom paths.
// Absent: fetch the url over HTTP instead. An empty path: no such file.
std::optional<std::optional<std::filesystem::path>> localFileOf(const std::string& url) {
    const std::vector<std::string> segments = pathSegments(url);
    if (segments.size() < 2) return std::nullopt;
    if (segments[0] == "downloaded-files")
        return LocalStorageService::instance().filePath(StorageNamespace::downloadedFiles, joinFrom(segments, 1));
    if (segments[0] == "__custom") return std::filesystem::path("/" + joinFrom(segments, 1));
    return std::nullopt;
}

// The encrypted bytes of a segment, or the failure reply of a missing source.
struct Fetched {
    std::optional<std::string> bytes;
    std::string missingError;  // when bytes is absent
};

Task<std::string> fetchOverHttp(HttpClient& client, std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    request.responseType = ResponseType::bytes;
    request.validateStatus = [](int status) { return status > 0 && status < 400; };
    HttpResponse response = co_await client.send(std::move(request));
    co_return std::move(response.body);
}

// The encrypted bytes of a segment url. A local file that does not exist and
// an empty remote body have replies of their own; an empty body from the
// application's own server is a segment of zero bytes.
Task<Fetched> fetchSegment(HttpClient& client, std::string url) {
    const std::string localFileMissing = "Local file not found: " + url;
    if (isLocalUrl(url)) {
        if (std::optional<std::optional<std::filesystem::path>> local = localFileOf(url)) {
            if (!*local) co_return Fetched{std::nullopt, localFileMissing};
            std::optional<std::string> bytes = co_await readFileIfExists(**local);
            co_return Fetched{std::move(bytes), localFileMissing};
        }
        std::string bytes = co_await fetchOverHttp(client, std::move(url));
        co_return Fetched{std::move(bytes), {}};
    }
    std::string bytes = co_await fetchOverHttp(client, std::move(url));
    if (bytes.empty()) co_return Fetched{std::nullopt, "Empty response from CDN"};
    co_return Fetched{std::move(bytes), {}};
}

}  // namespace

Task<ActionReply> handleInitStream(BridgeDispatcher&, ActionInput input) {
    const Json& payload = payloadObject(input.message);
    const std::string* assetId = stringMemberRef(payload, "assetId");
    const std::string* keyHex = stringMemberRef(payload, "keyHex");
    const std::string* ivHex = stringMemberRef(payload, "ivHex");
    if (!assetId || !keyHex || !ivHex) co_return failureReply("Missing assetId, keyHex, or ivHex");

    std::exception_ptr failure;
    try {
        std::string streamId = sessions().openSession(*assetId, *keyHex, *ivHex);
        Json reply = Json::object();
        reply["success"] = true;
        reply["streamId"] = std::move(streamId);
        reply["keyHex"] = *keyHex;
        reply["ivHex"] = *ivHex;
        co_return std::move(reply);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return logAndReplyFailure(BridgeActionFromSdk::initStream, failure);
}

Task<ActionReply> handleDecryptSegment(BridgeDispatcher&, ActionInput input) {
    const Json& payload = payloadObject(input.message);
    const std::string* streamId = stringMemberRef(payload, "streamId");
    const std::string* encryptedData = stringMemberRef(payload, "encryptedData");
    if (!streamId || !encryptedData) co_return failureReply("Missing streamId or encryptedData");
    if (!sessions().hasSession(*streamId)) co_return sessionNotFound(*streamId);

    // Only a whole number of 0 or more selects a numbered segment's iv.
    std::optional<std::string> segmentName;
    if (auto it = payload.find("segmentIndex"); it != payload.end()) {
        if (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0))
            segmentName = "___" + it->dump() + ".ts";
    }

    std::exception_ptr failure;
    try {
        std::optional<std::string> data = base64::decode(*encryptedData);
        if (!data) throw std::invalid_argument("encryptedData is not valid base64");
        co_return dataReply(sessions().decryptWithSession(*streamId, std::move(*data), segmentName));
    } catch (...) {
        failure = std::current_exception();
    }
    co_return logAndReplyFailure(BridgeActionFromSdk::decryptSegment, failure);
}

Task<ActionReply> handleFetchDecryptedSegment(BridgeDispatcher& dispatcher, ActionInput input) {
    const Json& payload = payloadObject(input.message);
    const std::optional<std::string> streamId = optionalStringMember(payload, "streamId");
    const std::optional<std::string> url = optionalStringMember(payload, "url");
    if (!streamId || !url) co_return failureReply("Missing streamId or url");
    if (!sessions().hasSession(*streamId)) co_return sessionNotFound(*streamId);

    std::exception_ptr failure;
    try {
        Fetched fetched = co_await fetchSegment(dispatcher.httpClient(), *url);
        if (!fetched.bytes) co_return failureReply(fetched.missingError);
        // The session may have been disposed while the fetch waited: that fails here.
        co_return dataReply(sessions().decryptWithSession(*streamId, std::move(*fetched.bytes), *url));
    } catch (...) {
        failure = std::current_exception();
    }
    co_return logAndReplyFailure(BridgeActionFromSdk::fetchDecryptedSegment, failure);
}

Task<ActionReply> handleDisposeStream(BridgeDispatcher&, ActionInput input) {
    const std::optional<std::string> streamId = optionalStringMember(payloadObject(input.message), "streamId");
    if (!streamId) co_return failureReply("Missing streamId");
    sessions().closeSession(*streamId);
    co_return successReply();
}

std::vector<ActionRow> streamActionRows() {
    return {
        {BridgeActionFromSdk::initStream, handleInitStream},
        {BridgeActionFromSdk::disposeStream, handleDisposeStream},
        {BridgeActionFromSdk::fetchDecryptedSegment, handleFetchDecryptedSegment},
        {BridgeActionFromSdk::decryptSegment, handleDecryptSegment},
    };
}

}  // namespace brevina
