/*
 * Lets the page play encrypted media through sessions kept in the shared StreamSessionRegistry.
 * INIT_STREAM opens a session from a key and iv and returns its id, which the other actions must
 * then present. With it the page can have a segment decrypted, from the message or from a url, or
 * obtain a tokened URL on the local server, until DISPOSE_STREAM closes the session. Members are
 * read before the try blocks, so a wrong type escapes the handler, while errors from the work
 * itself are logged and replied.
 */
#include "app/bridge/stream_actions.h"

#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "app/bridge/bridge_dispatcher.h"
#include "app/bridge/handler_reply.h"
#include "app/media/segment_source.h"
#include "app/media/stream_route.h"
#include "app/media/stream_session_registry.h"
#include "app/server/file_server.h"
#include "app/storage/base64.h"
#include "app/storage/local_storage_service.h"

namespace brevina {

namespace {

StreamSessionRegistry& sessions() { return StreamSessionRegistry::instance(); }

// Decrypted bytes are arbitrary and a JSON string must be valid text, so they travel as base64.
Json dataReply(const std::string& plain) {
    Json reply = Json::object();
    reply["success"] = true;
    reply["data"] = base64::encode(plain);
    return reply;
}

Json sessionNotFound(const std::string& streamId) { return failureReply("Stream session not found: " + streamId); }

}  // namespace

Task<ActionReply> handleInitStream(BridgeDispatcher&, ActionInput input) {
    const Json& payload = payloadObject(input.message);
    // These are pointers into the payload, not copies: the payload must stay unmoved until the
    // reply has echoed the key and iv.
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
    // An index of 7 gives the name "___7.ts"; -1, 2.0 and the string "7" leave the name unset. The
    // unsigned test comes first because a value above the signed 64-bit maximum would turn
    // negative in get<std::int64_t>().
    if (auto it = payload.find("segmentIndex"); it != payload.end()) {
        if (it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0))
            segmentName = "___" + it->dump() + ".ts";
    }

    std::exception_ptr failure;
    try {
        std::optional<std::string> data = base64::decode(*encryptedData);
        // Thrown into this function's own catch, so bad base64 is logged and replied just like a
        // failed decryption.
        if (!data) throw std::invalid_argument("encryptedData is not valid base64");
        co_return dataReply(sessions().decryptWithSession(*streamId, std::move(*data), segmentName));
    } catch (...) {
        failure = std::current_exception();
    }
    co_return logAndReplyFailure(BridgeActionFromSdk::decryptSegment, failure);
}

// Fetches the segment, then decrypts it with the url as the segment's name, where DECRYPT_SEGMENT
// builds a name from the index.
Task<ActionReply> handleFetchDecryptedSegment(BridgeDispatcher& dispatcher, ActionInput input) {
    const Json& payload = payloadObject(input.message);
    const std::optional<std::string> streamId = optionalStringMember(payload, "streamId");
    const std::optional<std::string> url = optionalStringMember(payload, "url");
    if (!streamId || !url) co_return failureReply("Missing streamId or url");
    // Checked before the fetch, so an unknown session costs no transfer.
    if (!sessions().hasSession(*streamId)) co_return sessionNotFound(*streamId);

    std::exception_ptr failure;
    try {
        FetchedSegment fetched =
            co_await fetchSegment(dispatcher.httpClient(), LocalStorageService::instance().layout(), *url);
        // A fetch without bytes brings its own error text. It is replied as it is and not logged,
        // unlike an exception.
        if (!fetched.bytes) co_return failureReply(fetched.missingError);
        // The session may have been disposed while the fetch waited: that fails here.
        co_return dataReply(sessions().decryptWithSession(*streamId, std::move(*fetched.bytes), *url));
    } catch (...) {
        failure = std::current_exception();
    }
    co_return logAndReplyFailure(BridgeActionFromSdk::fetchDecryptedSegment, failure);
}

Task<ActionReply> handleGetStreamUrl(BridgeDispatcher&, ActionInput input) {
    const Json& payload = payloadObject(input.message);
    const std::optional<std::string> streamId = optionalStringMember(payload, "streamId");
    const std::optional<std::string> url = optionalStringMember(payload, "url");
    const std::optional<std::string> baseUrl = optionalStringMember(payload, "baseUrl");
    if (!streamId || (!url && !baseUrl)) co_return failureReply("Missing streamId or url");
    if (!sessions().hasSession(*streamId)) co_return sessionNotFound(*streamId);

    std::exception_ptr failure;
    try {
        // When both members are given, "url" wins and "baseUrl" is ignored.
        const bool isBase = !url;
        const std::string& source = isBase ? *baseUrl : *url;
        // Called for a base too, although its name is not used later: the call still refuses a
        // malformed base.
        const std::string name = streamSourceName(source);  // raises for a malformed url
        // A base is only a prefix for sources still to be named, so there is no single file to
        // look for.
        if (!isBase) {
            // A local file that is not there fails now, as FETCH_DECRYPTED_SEGMENT would.
            const SegmentLocation location = locateSegment(*LocalStorageService::instance().layout(), source);
            // With an error_code, is_regular_file returns false instead of throwing, so a path
            // that cannot be examined is reported as not found too. Locations of other kinds pass
            // without a check here.
            std::error_code error;
            if (location.kind == SegmentLocation::Kind::missingLocalFile ||
                (location.kind == SegmentLocation::Kind::localFile &&
                 !std::filesystem::is_regular_file(location.file, error)))
                co_return failureReply("Local file not found: " + source);
        }
        const std::optional<int> port = FileServer::instance().port();
        // Goes to the catch below, so the page gets a failure reply and the log an entry.
        if (!port) throw std::runtime_error("The local server is not running");
        // Issued after the file and port checks, so a request refused by them leaves no token
        // behind. No token means that the session is gone, despite the check above.
        const std::optional<std::string> token = sessions().issueToken(*streamId, source, isBase);
        if (!token) co_return sessionNotFound(*streamId);
        Json reply = Json::object();
        reply["success"] = true;
        // A base gets an empty name, which makes the URL a prefix for the page to extend; a single
        // source has its name in the URL.
        reply["url"] = localStreamUrl(*port, *token, isBase ? "" : name);
        co_return std::move(reply);
    } catch (...) {
        failure = std::current_exception();
    }
    co_return logAndReplyFailure(BridgeActionFromSdk::getStreamUrl, failure);
}

Task<ActionReply> handleDisposeStream(BridgeDispatcher&, ActionInput input) {
    const std::optional<std::string> streamId = optionalStringMember(payloadObject(input.message), "streamId");
    if (!streamId) co_return failureReply("Missing streamId");
    // There is no hasSession check here, unlike in the actions that use a session, and nothing is
    // read back: the reply is success whenever closeSession returns.
    sessions().closeSession(*streamId);
    co_return successReply();
}

// The handlers are listed without replyingFailures, so an error raised outside their try blocks,
// such as a "streamId" that is a number, fails the call instead of becoming a reply.
std::vector<ActionRow> streamActionRows() {
    return {
        {BridgeActionFromSdk::initStream, handleInitStream},
        {BridgeActionFromSdk::disposeStream, handleDisposeStream},
        {BridgeActionFromSdk::fetchDecryptedSegment, handleFetchDecryptedSegment},
        {BridgeActionFromSdk::decryptSegment, handleDecryptSegment},
        {BridgeActionFromSdk::getStreamUrl, handleGetStreamUrl},
    };
}

}  // namespace brevina
