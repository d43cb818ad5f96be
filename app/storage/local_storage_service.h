// LocalStorageService: the application's files under the support directory.
//
// Four namespaces, each a directory: records (JSON values, encrypted one per
// ".enc" file, addressed by a key) and plain files (SDK bundles, downloads).
// Record writes are atomic (temporary file, flush, rename): a failed or
// interrupted save keeps the previous record.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/runtime/json.h"
#include "app/runtime/task.h"
#include "app/storage/crypto_service.h"
#include "app/storage/storage_layout.h"
#include "app/storage/storage_namespace.h"

namespace brevina {

class LocalStorageService {
public:
    static LocalStorageService& instance();

    explicit LocalStorageService(CryptoService& crypto = CryptoService::instance());
    LocalStorageService(const LocalStorageService&) = delete;
    LocalStorageService& operator=(const LocalStorageService&) = delete;

    // Creates the four namespace directories below the support directory. Idempotent.
    [[nodiscard]] Task<void> init();
    bool isInitialized() const { return m_initialized; }

    std::filesystem::path rootPath() const;
    std::filesystem::path namespaceDir(StorageNamespace ns) const;
    std::filesystem::path recordPath(StorageNamespace ns, std::string_view key) const;
    // Absent when relPath has a ".." segment: such a path names no file.
    std::optional<std::filesystem::path> filePath(StorageNamespace ns, std::string_view relPath) const;
    std::filesystem::path downloadsDir() const;

    std::optional<std::filesystem::path> downloadRoot() const;
    void setDownloadRoot(std::optional<std::filesystem::path> root);

    // The current layout (root and download root), safe to take from any
    // thread; it does not change once taken. Raises when not initialised.
    std::shared_ptr<const StorageLayout> layout() const;

    [[nodiscard]] Task<void> writeJson(StorageNamespace ns, std::string key, Json value);
    [[nodiscard]] Task<std::optional<Json>> readJson(StorageNamespace ns, std::string key);
    [[nodiscard]] Task<void> saveRecord(StorageNamespace ns, std::string key, Json data,
                                        std::optional<std::string> etag = std::nullopt);
    [[nodiscard]] Task<std::optional<Json>> readRecordData(std::string key);
    [[nodiscard]] Task<bool> deleteRecord(StorageNamespace ns, std::string key);
    [[nodiscard]] Task<std::vector<std::string>> listKeys(StorageNamespace ns,
                                                           std::optional<std::string> prefix = std::nullopt);
    [[nodiscard]] Task<void> clearProjectData(std::string projectId);

    [[nodiscard]] Task<std::filesystem::path> writeDownloadedFile(std::string relPath, std::string bytes);
    // Deletes the first existing file among the candidate paths of relPath.
    [[nodiscard]] Task<bool> deleteDownloadedFile(std::string relPath);

private:
    void requireInitialized() const;

    void publishLayout(std::filesystem::path root, std::optional<std::filesystem::path> downloadRoot);

    CryptoService& m_crypto;
    // Replaced whole, never changed in place; the mutex guards the pointer only.
    mutable std::mutex m_layoutMutex;
    std::shared_ptr<const StorageLayout> m_layout;
    // The download root chosen before init, applied when the layout is made.
    std::optional<std::filesystem::path> m_pendingDownloadRoot;
    bool m_initialized = false;
};

// The record that a record file's text holds: decrypted with `crypto` and
// parsed. Raises when the text does not decrypt to a JSON object.
Json decodeRecordText(const CryptoService& crypto, std::string_view text);

}  // namespace brevina
