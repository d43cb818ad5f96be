/*
 * Turns a journal into JSON and back, keeps it in a file per SDK, and tells directories apart by
 * what lstat reports. journalToJson and journalFromJson must agree on the member names; an absent
 * value is written as null and read back as absent. Nothing here locks: a caller that reads,
 * changes and writes a journal must keep others away for that whole time.
 */
#include "app/sdk/sdk_journal.h"

#include <sys/stat.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

#include "app/runtime/file_io.h"
#include "app/storage/hex.h"

namespace brevina {

namespace fs = std::filesystem;

namespace {

Json orNull(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }
Json orNull(const std::optional<std::uint64_t>& number) { return number ? Json(*number) : Json(nullptr); }

// A missing member and a null one both read as absent, which undoes orNull. Another type raises,
// so that damage is not mistaken for "nothing known".
std::optional<std::string> optionalText(const Json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not a string");
    return it->get<std::string>();
}

// Takes 7, but raises on -1, 1.5 or "7": a version must be an unsigned integer in the JSON itself.
std::optional<std::uint64_t> optionalNumber(const Json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return std::nullopt;
    if (!it->is_number_unsigned()) throw std::runtime_error(std::string("\"") + key + "\" is not a whole number");
    return it->get<std::uint64_t>();
}

// More lenient than the other readers: a missing, null or non-boolean member is false and does not
// raise.
bool flag(const Json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_boolean() && it->get<bool>();
}

Json bundleToJson(const BundleRecord& bundle) {
    return {{"etag", orNull(bundle.etag)}, {"version", orNull(bundle.version)}};
}

BundleRecord bundleFromJson(const Json& record) {
    if (!record.is_object()) throw std::runtime_error("a bundle is not an object");
    return {.etag = optionalText(record, "etag"), .version = optionalNumber(record, "version")};
}

std::optional<BundleRecord> optionalBundle(const Json& record, const char* key) {
    auto it = record.find(key);
    if (it == record.end() || it->is_null()) return std::nullopt;
    return bundleFromJson(*it);
}

const char* kindName(JournalOperation::Kind kind) {
    return kind == JournalOperation::Kind::install ? "install" : "rollback";
}

}  // namespace

void SdkJournal::block(BundleRecord bundle) {
    // A bundle from a mirror without ETags is still blocked by its version.
    if ((!bundle.etag && !bundle.version) || isBlocked(bundle.etag)) return;
    // New entries go to the back, so the front is the oldest: with a limit of 16, a 17th bundle
    // pushes the first one out. The manager reads the back as the newest blocked bundle.
    blocked.push_back(std::move(bundle));
    while (blocked.size() > blockedLimit) blocked.pop_front();
}

// An absent tag is not blocked, so a caller that got true may dereference the tag it passed.
// Entries without a tag cannot match here, as the tag compared holds a value.
bool SdkJournal::isBlocked(const std::optional<std::string>& etag) const {
    if (!etag) return false;
    for (const BundleRecord& bundle : blocked)
        if (bundle.etag == etag) return true;
    return false;
}

Json journalToJson(const SdkJournal& journal) {
    // Starts as an array, because a default Json is null and an empty list should be written as
    // [].
    Json blocked = Json::array();
    for (const BundleRecord& bundle : journal.blocked) blocked.push_back(bundleToJson(bundle));
    Json operation = nullptr;
    if (journal.operation) {
        const JournalOperation& op = *journal.operation;
        operation = {{"kind", kindName(op.kind)},
                     {"step", op.step},
                     {"bundle", bundleToJson(op.bundle)},
                     {"incomingIdentity", op.incomingIdentity},
                     {"staging", op.staging},
                     {"replacesUnconfirmed", op.replacesUnconfirmed}};
    }
    return {{"format", 1},
            {"directory", journal.directory},
            {"live", journal.live ? bundleToJson(*journal.live) : Json(nullptr)},
            {"kept", journal.kept ? bundleToJson(*journal.kept) : Json(nullptr)},
            {"probation", journal.probation},
            {"launched", journal.launched},
            {"blocked", std::move(blocked)},
            {"highestVersion", orNull(journal.highestVersion)},
            {"loadedBundle", orNull(journal.loadedBundle)},
            {"operation", std::move(operation)}};
}

// Missing members take the defaults of an empty journal, so a record with fewer members still
// loads. What raises is a member whose wrong type would hide damage, such as a text that is a
// number.
SdkJournal journalFromJson(const Json& record) {
    if (!record.is_object()) throw std::runtime_error("the journal is not an object");
    SdkJournal journal;
    journal.directory = optionalText(record, "directory").value_or("");
    journal.live = optionalBundle(record, "live");
    journal.kept = optionalBundle(record, "kept");
    journal.probation = flag(record, "probation");
    journal.launched = flag(record, "launched");
    // A "blocked" that is not an array counts as an empty list, but an element that is not an
    // object raises through bundleFromJson.
    if (auto it = record.find("blocked"); it != record.end() && it->is_array())
        for (const Json& bundle : *it) journal.blocked.push_back(bundleFromJson(bundle));
    journal.highestVersion = optionalNumber(record, "highestVersion");
    journal.loadedBundle = optionalText(record, "loadedBundle");
    if (auto it = record.find("operation"); it != record.end() && !it->is_null()) {
        if (!it->is_object()) throw std::runtime_error("\"operation\" is not an object");
        const std::string kind = optionalText(*it, "kind").value_or("");
        // The kind decides in which direction the directories are moved when the change is
        // finished, so a missing or unknown one raises instead of falling back to the struct's
        // default.
        if (kind != "install" && kind != "rollback") throw std::runtime_error("unknown operation \"" + kind + "\"");
        journal.operation = JournalOperation{
            .kind = kind == "install" ? JournalOperation::Kind::install : JournalOperation::Kind::rollback,
            .step = optionalText(*it, "step").value_or(""),
            .bundle = optionalBundle(*it, "bundle").value_or(BundleRecord{}),
            .incomingIdentity = optionalText(*it, "incomingIdentity").value_or(""),
            .staging = optionalText(*it, "staging").value_or(""),
            .replacesUnconfirmed = flag(*it, "replacesUnconfirmed")};
    }
    return journal;
}

// Hex keeps any id a single file name, even one with slashes or dots: "ab" gives "6162.json". The
// start-up sweep decodes the stem to get the id back.
fs::path journalPath(const fs::path& storageRoot, const std::string& sdkId) {
    return storageRoot / "sdk-state" / (encodeHex(sdkId) + ".json");
}

std::optional<SdkJournal> readJournalNow(const fs::path& path) {
    std::optional<std::string> text = readFileIfExistsNow(path);
    if (!text) return std::nullopt;
    return journalFromJson(Json::parse(*text));
}

void writeJournalNow(const fs::path& path, const SdkJournal& journal) {
    // The first journal of a storage root finds no "sdk-state" directory yet.
    fs::create_directories(path.parent_path());
    writeFileAtomicallyNow(path, journalToJson(journal).dump(1));
}

namespace {

// Uses lstat, so a symbolic link is not followed and counts as no directory. Only "does not exist"
// errors mean absent; others, such as a refused access, raise, so that an unreadable directory is
// not taken for a missing one.
std::optional<struct stat> directoryStatus(const fs::path& directory) {
    struct stat status {};
    if (::lstat(directory.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw std::system_error(errno, std::generic_category(), "Cannot read " + directory.string());
    }
    if (!S_ISDIR(status.st_mode)) return std::nullopt;
    return status;
}

}  // namespace

std::optional<std::string> directoryInode(const fs::path& directory) {
    const auto status = directoryStatus(directory);
    if (!status) return std::nullopt;
    return std::to_string(status->st_dev) + ":" + std::to_string(status->st_ino);
}

// Device 2049, inode 131, 50 seconds and 7 nanoseconds give "2049:131:50.7". The nanoseconds are
// not padded, so the text is fit for testing equality, not for ordering or reading as a decimal
// number.
std::optional<std::string> directoryIdentity(const fs::path& directory) {
    const auto status = directoryStatus(directory);
    if (!status) return std::nullopt;
    return std::to_string(status->st_dev) + ":" + std::to_string(status->st_ino) + ":" +
           std::to_string(status->st_mtim.tv_sec) + "." + std::to_string(status->st_mtim.tv_nsec);
}

}  // namespace brevina
