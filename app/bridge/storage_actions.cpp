/*
 * Carries out the page's storage messages against the shared LocalStorageService. The handlers
 * that work on a record or directory first resolve the message to a location, and answer with
 * nothing, null or an empty list when there is none. An error from the service is kept in an
 * exception_ptr and logged once the catch block is left. Saving the download root record also runs
 * a loader installed from outside, through a slot that SAVE reads and setDownloadRootLoader fills.
 */
#include "app/bridge/storage_actions.h"

#include <exception>
#include <utility>

#include "app/bridge/bridge_dispatcher.h"
#include "app/bridge/handler_reply.h"
#include "app/bridge/storage_location.h"
#include "app/logging/logger.h"
#include "app/runtime/when_all.h"
#include "app/storage/local_storage_service.h"

namespace brevina {

namespace {

// The slot is created on first use, so it can be filled at any point of start-up. It starts as an
// empty function, which is why SAVE tests it before calling.
DownloadRootLoader& downloadRootLoader() {
    static DownloadRootLoader loader;
    return loader;
}

LocalStorageService& storage() { return LocalStorageService::instance(); }

// Compares the resolved location, so it matches whether the message gave a path or a namespace and
// key.
bool isDownloadRootRecord(const StorageLocation& location) {
    return location.ns == StorageNamespace::global && location.key == "download_root";
}

Json recordOrNull(std::optional<Json> record) { return record ? std::move(*record) : Json(nullptr); }

// One element of BATCH_READ: a record, or null for anything that fails.
Task<Json> readOneOfBatch(Json request) {
    std::exception_ptr failure;
    try {
        // Thrown inside the try on purpose: a malformed element becomes null in its own place and
        // the other reads go on.
        if (!request.is_object())
            throw BridgeMessageError(std::string("A read request must be a JSON object, not ") + request.type_name());
        // The element is recast as a READ message so that resolveLocation applies the same rules
        // to it as to a single READ.
        BridgeMessage message;
        message.action = "READ";
        message.namespace_ = optionalStringMember(request, "namespace");
        message.projectId = optionalStringMember(request, "projectId");
        message.key = optionalStringMember(request, "key");
        message.path = optionalStringMember(request, "path");
        const std::optional<StorageLocation> location = resolveLocation(message);
        if (!location) co_return nullptr;
        std::optional<Json> record = co_await storage().readJson(location->ns, location->key);
        co_return recordOrNull(std::move(record));
    } catch (...) {
        failure = std::current_exception();
    }
    // Reached only through the catch, since the try block returns on every other way out; hence no
    // test of failure.
    logHandlerError("BATCH_READ item", failure);
    co_return nullptr;
}

}  // namespace

void setDownloadRootLoader(DownloadRootLoader loader) { downloadRootLoader() = std::move(loader); }

Task<ActionReply> handleSave(BridgeDispatcher&, ActionInput input) {
    BridgeMessage& message = input.message;
    // The location holds its own copy of the key, so moving the payload out of the message below
    // does not affect it.
    const std::optional<StorageLocation> location = resolveLocation(message);
    if (!location) co_return std::nullopt;
    std::exception_ptr failure;
    try {
        // A message without a payload passes JSON null to the service.
        co_await storage().saveRecord(location->ns, location->key, std::move(message.payload).value_or(nullptr),
                                      message.etag);
        // Runs only once saveRecord has finished without throwing. The first call fetches the
        // slot, the second starts the loader. If the loader throws, the record has already been
        // saved.
        if (isDownloadRootRecord(*location) && downloadRootLoader()) co_await downloadRootLoader()();
    } catch (...) {
        failure = std::current_exception();
    }
    // Success falls through to here as well, so failure must be tested. The page gets the same
    // empty reply either way; only the log tells them apart.
    if (failure) logHandlerError(wireString(BridgeActionFromSdk::save), failure);
    co_return std::nullopt;
}

Task<ActionReply> handleRead(BridgeDispatcher&, ActionInput input) {
    const std::optional<StorageLocation> location = resolveLocation(input.message);
    if (!location) co_return Json(nullptr);
    std::exception_ptr failure;
    try {
        std::optional<Json> record = co_await storage().readJson(location->ns, location->key);
        co_return recordOrNull(std::move(record));
    } catch (...) {
        failure = std::current_exception();
    }
    logHandlerError(wireString(BridgeActionFromSdk::read), failure);
    co_return Json(nullptr);
}

Task<ActionReply> handleDelete(BridgeDispatcher&, ActionInput input) {
    const std::optional<StorageLocation> location = resolveLocation(input.message);
    if (!location) co_return std::nullopt;
    std::exception_ptr failure;
    try {
        co_await storage().deleteRecord(location->ns, location->key);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) logHandlerError(wireString(BridgeActionFromSdk::delete_), failure);
    co_return std::nullopt;
}

Task<ActionReply> handleBatchRead(BridgeDispatcher&, ActionInput input) {
    // Every read starts before any is waited for.
    std::vector<Task<Json>> reads;
    reads.reserve(input.reads.size());
    for (Json& request : input.reads) reads.push_back(readOneOfBatch(std::move(request)));
    // readOneOfBatch turns its errors into null, so one bad element does not fail the batch. Three
    // requests whose second is a number reply [record, null, record], given that the first and
    // third are found.
    std::vector<Json> results = co_await whenAll(std::move(reads));
    Json reply = Json::array();
    for (Json& result : results) reply.push_back(std::move(result));
    co_return std::move(reply);
}

Task<ActionReply> handleList(BridgeDispatcher&, ActionInput input) {
    const std::optional<StorageLocation> location = resolveLocation(input.message);
    // The path "projects" has no slash and "projects/" has an empty key; neither is a location, so
    // both list as [].
    if (!location) co_return Json::array();
    std::exception_ptr failure;
    try {
        std::vector<std::string> keys = co_await storage().listKeys(location->ns, location->key);
        Json names = Json::array();
        for (std::string& name : keys) names.push_back(std::move(name));
        co_return std::move(names);
    } catch (...) {
        failure = std::current_exception();
    }
    logHandlerError(wireString(BridgeActionFromSdk::list), failure);
    co_return Json::array();
}

Task<ActionReply> handleClearProject(BridgeDispatcher&, ActionInput input) {
    std::exception_ptr failure;
    try {
        // The project id is the payload itself, not the message's "projectId".
        const Json& payload = input.message.payload.value_or(Json(""));
        if (!payload.is_string())
            throw BridgeMessageError(std::string("\"payload\" must be the project id as a string, not ") +
                                     payload.type_name());
        const std::string projectId = payload.get<std::string>();
        // An empty id is refused before the service is called, so no wipe is requested without a
        // project named.
        if (projectId.empty()) co_return failureReply("Missing projectId");
        co_await storage().clearProjectData(projectId);
        Logger::info(LogTag::bridge, "CLEAR_PROJECT: wiped all data for project=" + projectId);
        co_return successReply();
    } catch (...) {
        failure = std::current_exception();
    }
    // Unlike the other handlers here, this one tells the page about the failure as well as logging
    // it.
    co_return logAndReplyFailure(BridgeActionFromSdk::clearProject, failure);
}

std::vector<ActionRow> storageActionRows() {
    // The handlers are listed bare, without replyingFailures around them, because each deals with
    // its own storage errors.
    return {
        {BridgeActionFromSdk::save, handleSave},
        {BridgeActionFromSdk::read, handleRead},
        {BridgeActionFromSdk::delete_, handleDelete},
        {BridgeActionFromSdk::batchRead, handleBatchRead},
        {BridgeActionFromSdk::list, handleList},
        {BridgeActionFromSdk::clearProject, handleClearProject},
    };
}

}  // namespace brevina
