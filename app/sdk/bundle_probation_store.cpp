/*
 * Keeps two JSON records per SDK in the local storage, the probation and the blocked tag, under
 * separate keys, so clearing one leaves the other. A record of the wrong shape reads as absent,
 * but errors of the storage calls themselves reach the caller. The coroutines take their strings
 * by value so that these survive a suspension; `storage` is a reference and must outlive the task.
 */
#include "app/sdk/bundle_probation_store.h"

#include <utility>

#include "app/logging/logger.h"
#include "app/sdk/sdk_etag_store.h"

namespace brevina {

namespace {

// An absent tag is written as an explicit null, which optionalText reads back as absent.
Json orNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// A member that must be a string or null; anything else is a damaged record.
std::optional<std::string> optionalText(const Json& record, const char* key) {
    // A missing key counts as null, while a record such as {"etag": 5} raises, which readProbation
    // turns into an absent record.
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not a string");
    return it->get<std::string>();
}

}  // namespace

std::string probationKey(const std::string& sdkId) { return "sdk-probation-" + sdkId; }
std::string blockedEtagKey(const std::string& sdkId) { return "sdk-blocked-etag-" + sdkId; }

Task<std::optional<BundleProbation>> readProbation(LocalStorageService& storage, std::string sdkId) {
    std::optional<Json> record = co_await storage.readJson(StorageNamespace::global, probationKey(sdkId));
    if (!record) co_return std::nullopt;
    try {
        if (!record->is_object()) throw std::runtime_error("the record is not an object");
        BundleProbation probation{.etag = optionalText(*record, "etag"),
                                  .previousEtag = optionalText(*record, "previousEtag")};
        auto launched = record->find("launched");
        // Only a JSON true counts as launched. A missing or ill-typed member gives false and,
        // unlike an ill-typed tag, does not void the record.
        probation.launched = launched != record->end() && launched->is_boolean() && launched->get<bool>();
        co_return probation;
    } catch (const std::exception& error) {
        Logger::warn(LogTag::sdkManager, "Ignoring the probation record of " + sdkId + ": " + error.what());
    }
    co_return std::nullopt;
}

Task<void> writeProbation(LocalStorageService& storage, std::string sdkId, BundleProbation probation,
                          WallTime installedAt) {
    Json record = {{"etag", orNull(probation.etag)},
                   {"previousEtag", orNull(probation.previousEtag)},
                   {"installedAt", formatIsoLocal(installedAt)},
                   {"launched", probation.launched}};
    co_await storage.writeJson(StorageNamespace::global, probationKey(sdkId), std::move(record));
}

Task<void> clearProbation(LocalStorageService& storage, std::string sdkId) {
    co_await storage.deleteRecord(StorageNamespace::global, probationKey(sdkId));
}

Task<std::optional<std::string>> readBlockedEtag(LocalStorageService& storage, std::string sdkId) {
    std::optional<Json> record = co_await storage.readJson(StorageNamespace::global, blockedEtagKey(sdkId));
    // A damaged record reads as no blocked tag; unlike in readProbation, no warning is logged.
    if (!record || !record->is_object()) co_return std::nullopt;
    auto it = record->find("etag");
    if (it == record->end() || !it->is_string()) co_return std::nullopt;
    co_return it->get<std::string>();
}

Task<void> blockEtag(LocalStorageService& storage, std::string sdkId, std::string etag, WallTime now) {
    Json record = {{"etag", std::move(etag)}, {"blockedAt", formatIsoLocal(now)}};
    co_await storage.writeJson(StorageNamespace::global, blockedEtagKey(sdkId), std::move(record));
}

}  // namespace brevina
