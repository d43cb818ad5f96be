#include "app/storage/local_storage_service.h"

#include <stdexcept>
#include <system_error>
#include <utility>

#include "app/logging/logger.h"
#include "app/platform/support_directory.h"
#include "app/runtime/file_io.h"
#include "app/runtime/worker.h"
#include "app/storage/iso_time.h"
#include "app/storage/storage_paths.h"

namespace brevina {

namespace fs = std::filesystem;

namespace {

constexpr const char* notInitializedMessage =
    "LocalStorageService not initialized. Call LocalStorageService.instance.init() first.";

constexpr StorageNamespace allNamespaces[] = {StorageNamespace::global, StorageNamespace::projects,
                                              StorageNamespace::staticSdkAssets, StorageNamespace::downloadedFiles};

bool isExistingFile(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

// Deletes the file when it exists; errors other than "not there" reach the caller.
bool deleteIfFile(const fs::path& path) {
    if (!isExistingFile(path)) return false;
    return fs::remove(path);
}

void removeDirectoryTree(const fs::path& directory) {
    std::error_code ignored;
    if (fs::is_directory(fs::symlink_status(directory, ignored))) fs::remove_all(directory);
}

std::string missingPathMessage(std::string_view relPath) {
    return "Path with a \"..\" segment names no file: " + std::string(relPath);
}

}  // namespace

LocalStorageService& LocalStorageService::instance() {
    static auto* service = new LocalStorageService();  // lives for the whole process
    return *service;
}

LocalStorageService::LocalStorageService(CryptoService& crypto) : m_crypto(crypto) {}

void LocalStorageService::requireInitialized() const {
    if (!m_initialized) throw std::logic_error(notInitializedMessage);
}

Task<void> LocalStorageService::init() {
    if (m_initialized) co_return;
    std::optional<fs::path> root = platform::applicationSupportDirectory();
    if (!root) throw std::runtime_error("No application support directory on this system");

    // Records and downloads whose write a crash or kill interrupted left a
    // temporary file beside them (the file itself is whole, old or new); they
    // go now. The SDK tree is not walked: it is large, is swapped in whole, and
    // a start should not read it.
    auto createDirectories = [root = *root] {
        platform::ensurePrivateDirectory(root);
        std::size_t leftovers = 0;
        for (StorageNamespace ns : allNamespaces) {
            fs::create_directories(root / directoryName(ns));
            if (ns != StorageNamespace::staticSdkAssets) leftovers += removeInterruptedWritesNow(root / directoryName(ns));
        }
        return leftovers;
    };
    const std::size_t leftovers = co_await runOnWorker(createDirectories);
    if (leftovers > 0)
        Logger::warn(LogTag::storage, "Removed " + std::to_string(leftovers) + " temporary files of interrupted writes");
    if (m_initialized) co_return;  // a second init finished while this one waited
    publishLayout(*root, m_pendingDownloadRoot);
    m_initialized = true;
    Logger::success(LogTag::storage, "Initialized at " + root->string());
}

std::shared_ptr<const StorageLayout> LocalStorageService::layout() const {
    requireInitialized();
    std::lock_guard lock(m_layoutMutex);
    return m_layout;
}

void LocalStorageService::publishLayout(fs::path root, std::optional<fs::path> downloadRoot) {
    auto layout = std::make_shared<const StorageLayout>(std::move(root), std::move(downloadRoot));
    std::lock_guard lock(m_layoutMutex);
    m_layout = std::move(layout);
}

fs::path LocalStorageService::rootPath() const { return layout()->rootPath(); }

fs::path LocalStorageService::namespaceDir(StorageNamespace ns) const { return layout()->namespaceDir(ns); }

fs::path LocalStorageService::recordPath(StorageNamespace ns, std::string_view key) const {
    return recordPathBelow(namespaceDir(ns), key);
}

std::optional<fs::path> LocalStorageService::filePath(StorageNamespace ns, std::string_view relPath) const {
    return layout()->filePath(ns, relPath);
}

fs::path LocalStorageService::downloadsDir() const { return layout()->downloadsDir(); }

std::optional<fs::path> LocalStorageService::downloadRoot() const {
    if (!m_initialized) return m_pendingDownloadRoot;
    return layout()->downloadRoot();
}

void LocalStorageService::setDownloadRoot(std::optional<fs::path> root) {
    if (!m_initialized) {
        m_pendingDownloadRoot = std::move(root);
        return;
    }
    publishLayout(layout()->rootPath(), std::move(root));
}

// The encryption runs on the worker with the file write: the key is read-only
// after init, and large values then never hold up the loop.
Task<void> LocalStorageService::writeJson(StorageNamespace ns, std::string key, Json value) {
    requireInitialized();
    const CryptoService* crypto = &m_crypto;
    auto write = [path = recordPath(ns, key), value = std::move(value), crypto] {
        // Atomic replace (temporary file, fsync, rename): a failed write keeps
        // the previous record whole and reaches the caller as an error.
        writeFileAtomicallyNow(path, crypto->encryptTextNow(value.dump()));
    };
    co_await runOnWorker(write);
}

Json decodeRecordText(const CryptoService& crypto, std::string_view text) {
    Json value = crypto.decryptJsonNow(text);
    if (!value.is_object()) throw std::runtime_error("Record is not a JSON object");
    return value;
}

Task<std::optional<Json>> LocalStorageService::readJson(StorageNamespace ns, std::string key) {
    requireInitialized();
    const CryptoService* crypto = &m_crypto;
    auto read = [path = recordPath(ns, key), crypto]() -> std::optional<Json> {
        std::optional<std::string> text = readFileIfExistsNow(path);
        if (!text) return std::nullopt;  // no record: absent, nothing logged
        return decodeRecordText(*crypto, *text);
    };
    try {
        co_return co_await runOnWorker(read);
    } catch (const std::exception& e) {
        Logger::error(LogTag::storage, "readJson error for " + key, e);
    }
    co_return std::nullopt;
}

Task<void> LocalStorageService::saveRecord(StorageNamespace ns, std::string key, Json data,
                                           std::optional<std::string> etag) {
    requireInitialized();
    const std::string now = formatIsoUtc(Clock::current().now());

    // The first save of a key sets "createdAt"; later saves keep it. A record
    // that cannot be read counts as none and gets a fresh one.
    Json createdAt = now;
    if (std::optional<Json> previous = co_await readJson(ns, key)) {
        auto it = previous->find("createdAt");
        if (it != previous->end() && !it->is_null()) {
            if (!it->is_string()) throw std::runtime_error("Stored record has a createdAt that is not a string");
            createdAt = std::move(*it);
        }
    }

    Json record = Json::object();
    record["createdAt"] = std::move(createdAt);
    record["updatedAt"] = now;
    if (etag) record["etag"] = std::move(*etag);
    record["data"] = std::move(data);
    co_await writeJson(ns, std::move(key), std::move(record));
}

Task<std::optional<Json>> LocalStorageService::readRecordData(std::string key) {
    requireInitialized();
    std::optional<Json> record = co_await readJson(StorageNamespace::global, std::move(key));
    if (!record) co_return std::nullopt;
    // A member "data" is the stored value, also when it is null; other records are values themselves.
    if (auto it = record->find("data"); it != record->end()) co_return std::move(*it);
    co_return record;
}

Task<bool> LocalStorageService::deleteRecord(StorageNamespace ns, std::string key) {
    requireInitialized();
    auto remove = [path = recordPath(ns, key)] { return deleteIfFile(path); };
    co_return co_await runOnWorker(remove);
}

Task<std::vector<std::string>> LocalStorageService::listKeys(StorageNamespace ns, std::optional<std::string> prefix) {
    requireInitialized();
    const fs::path directory = prefix ? keyDirectoryBelow(namespaceDir(ns), *prefix) : namespaceDir(ns);
    auto list = [directory] {
        std::vector<std::string> keys;
        std::error_code ignored;
        if (!fs::is_directory(directory, ignored)) return keys;
        constexpr std::string_view ending = ".enc";
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
            std::string name = entry.path().filename().string();
            if (name.size() < ending.size() || !name.ends_with(ending)) continue;
            if (!entry.is_regular_file(ignored)) continue;
            name.resize(name.size() - ending.size());
            keys.push_back(std::move(name));
        }
        return keys;
    };
    co_return co_await runOnWorker(list);
}

Task<void> LocalStorageService::clearProjectData(std::string projectId) {
    requireInitialized();
    // An empty id would name the parent directories themselves, and with them
    // every project's data.
    if (projectId.empty()) throw std::invalid_argument("Missing projectId");
    // The id maps to a directory exactly as SAVE maps it in front of a key:
    // split at "/", each segment sanitised, empty ones dropped. So "a/b" is
    // projects/a/b (not the "a_b" of another project), and no id, ".." and
    // "/" included, reaches outside the three parent directories.
    std::vector<fs::path> parents = {namespaceDir(StorageNamespace::projects),
                                     namespaceDir(StorageNamespace::downloadedFiles)};
    if (const auto chosenRoot = downloadRoot()) parents.push_back(*chosenRoot);
    std::vector<fs::path> directories;
    for (const fs::path& parent : parents) {
        fs::path directory = keyDirectoryBelow(parent, projectId);
        // An id of only "/" would name the parent itself, and with it every project.
        if (directory == parent) throw std::invalid_argument("The project id names no directory: " + projectId);
        directories.push_back(std::move(directory));
    }
    auto remove = [directories = std::move(directories)] {
        for (const fs::path& directory : directories) removeDirectoryTree(directory);
    };
    co_await runOnWorker(remove);
}

Task<fs::path> LocalStorageService::writeDownloadedFile(std::string relPath, std::string bytes) {
    requireInitialized();
    std::optional<fs::path> path = filePath(StorageNamespace::downloadedFiles, relPath);
    if (!path) throw std::invalid_argument(missingPathMessage(relPath));
    co_await writeFileAtomically(*path, std::move(bytes));
    co_return *path;
}

Task<bool> LocalStorageService::deleteDownloadedFile(std::string relPath) {
    requireInitialized();
    // A path with a ".." segment names none of the candidates.
    std::optional<fs::path> storedPath = filePath(StorageNamespace::downloadedFiles, relPath);
    if (!storedPath) co_return false;

    // First the path by the usual rule; with a download root set, also the
    // path's segments unchanged below the root and below the default
    // directory, which finds files stored before the root was set.
    std::vector<fs::path> candidates = {*storedPath};
    if (const auto chosenRoot = downloadRoot()) {
        for (const fs::path& base : {*chosenRoot, namespaceDir(StorageNamespace::downloadedFiles)})
            if (auto path = plainFilePathBelow(base, relPath, SegmentRule::keepAll)) candidates.push_back(*path);
    }
    auto remove = [candidates = std::move(candidates)] {
        for (const fs::path& candidate : candidates)
            if (deleteIfFile(candidate)) return true;
        return false;
    };
    co_return co_await runOnWorker(remove);
}

}  // namespace brevina
