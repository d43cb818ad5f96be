// SdkJournal: the one record of an SDK's bundles, and of the change of its
// directories under way, written before each step of an install or a
// rollback, so that a start after a kill finishes (or undoes) that change
// from the step it had reached instead of running it again from the start.
//
// It lives in "<root>/sdk-state/<hex of the SDK id>.json", outside every
// storage namespace: no page can read or write it. The records pages could
// read before ("sdk-etag-", "sdk-probation-", "sdk-blocked-etag-" in
// namespace global) are written from it as copies after each change; the
// program never reads them again except to import them once, when an SDK has
// no journal yet.
//
// Plain data plus the file functions; the manager that uses it runs on the
// application's main context, the file functions on a worker.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>

#include "app/runtime/json.h"

namespace brevina {

// What is known of one bundle: the mirror's ETag and the signed version.
struct BundleRecord {
    std::optional<std::string> etag;
    std::optional<std::uint64_t> version;
    bool operator==(const BundleRecord&) const = default;
};

// A change of the SDK's directories under way, and the step it reached.
struct JournalOperation {
    enum class Kind { install, rollback };
    Kind kind = Kind::install;
    // The step about to run (or running) when the record was written.
    std::string step;
    // install: the bundle being put in place; rollback: the bundle being removed.
    BundleRecord bundle;
    // The directory (by directoryInode) that is to become live.
    std::string incomingIdentity;
    // install: the staging directory's name inside the SDK's internal directory.
    std::string staging;
    // install: the live bundle at the start was on probation, and it is
    // replaced without being kept (the kept one, which sent READY, stays).
    bool replacesUnconfirmed = false;
};

struct SdkJournal {
    // The SDK's directory name below "static-sdk-assets": where the changes
    // of a journal found at start take place.
    std::string directory;
    // What the SDK directory holds; absent before the first install.
    std::optional<BundleRecord> live;
    // What the kept directory holds; absent when nothing is kept.
    std::optional<BundleRecord> kept;
    // The live bundle has not yet sent READY (it replaced the kept one).
    bool probation = false;
    // Its launch began (the program ended before READY: roll back at start).
    bool launched = false;
    // Tags of bundles rolled back after a failed launch, oldest first.
    std::deque<BundleRecord> blocked;
    // The highest signed version installed for the SDK.
    std::optional<std::uint64_t> highestVersion;
    // The identity of the SDK directory whose files the web view loaded last.
    std::optional<std::string> loadedBundle;
    std::optional<JournalOperation> operation;

    // How many blocked bundles are remembered; the oldest go first.
    static constexpr std::size_t blockedLimit = 16;
    void block(BundleRecord bundle);
    bool isBlocked(const std::optional<std::string>& etag) const;
};

Json journalToJson(const SdkJournal& journal);
// A record of the wrong shape raises.
SdkJournal journalFromJson(const Json& record);

// "<root>/sdk-state/<hex of the SDK id>.json".
std::filesystem::path journalPath(const std::filesystem::path& storageRoot, const std::string& sdkId);

// On a worker: the journal, or absent when there is none. A damaged file raises.
std::optional<SdkJournal> readJournalNow(const std::filesystem::path& path);
// On a worker: replaces the journal durably (flushed before and after the rename).
void writeJournalNow(const std::filesystem::path& path, const SdkJournal& journal);

// A directory's inode ("device:inode"), which moves with it through renames:
// it tells which of two swapped directories a name holds. Absent when there is none.
std::optional<std::string> directoryInode(const std::filesystem::path& directory);
// The same and the directory's modification time: what the web view's caches
// are compared with. A reused inode number brings another time.
std::optional<std::string> directoryIdentity(const std::filesystem::path& directory);

}  // namespace brevina
