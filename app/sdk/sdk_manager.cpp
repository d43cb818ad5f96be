#include "app/sdk/sdk_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "app/logging/logger.h"
#include "app/runtime/worker.h"
#include "app/sdk/bundle_installer.h"
#include "app/sdk/bundle_probation_store.h"
#include "app/sdk/sdk_etag_store.h"
#include "app/storage/sha256.h"

namespace brevina {

namespace fs = std::filesystem;

namespace {

[[nodiscard]] Task<bool> isExistingFile(fs::path path) {
    auto check = [path = std::move(path)] {
        std::error_code ignored;
        return fs::is_regular_file(path, ignored);
    };
    co_return co_await runOnWorker(check);
}

[[nodiscard]] Task<void> removeFileQuietly(fs::path path) {
    auto remove = [path = std::move(path)] {
        std::error_code ignored;
        fs::remove(path, ignored);
    };
    co_await runOnWorker(remove);
}

// An empty file with a unique hidden name in `directory`, for one download.
[[nodiscard]] Task<fs::path> makeDownloadFile(fs::path directory, std::string name) {
    auto create = [directory = std::move(directory), name = std::move(name)] {
        fs::create_directories(directory);
        std::string pattern = (directory / ("." + name + ".download-XXXXXX")).string();
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot create a download file");
        ::close(fd);
        return fs::path(pattern);
    };
    co_return co_await runOnWorker(create);
}

// The main file's path inside the SDK directory ("index.html", "app/start.html").
fs::path mainFileWithin(const SdkDescriptor& sdk, const fs::path& root) {
    return sdk.mainFilePath(root).lexically_normal().lexically_relative(sdk.sdkDirectory(root));
}

// Why the entry's paths give the SDK no directory of its own, or absent.
// Without a directory name the SDK directory would be "static-sdk-assets"
// itself, and installing there would replace every other SDK; "." and ".."
// would name it or the support directory; a main file outside the SDK
// directory would count any file there as the SDK's page.
std::optional<std::string> unusableLocation(const SdkDescriptor& sdk, const fs::path& root) {
    const std::string name = sdk.directoryName();
    if (name.empty()) return "No directory name: \"local_path\" is \"" + sdk.local_path + "\"";
    if (name == "." || name == "..")
        return "No directory of its own: \"local_path\" is \"" + sdk.local_path + "\"";
    const fs::path inside = mainFileWithin(sdk, root);
    if (inside.empty() || *inside.begin() == "..")
        return "The main file lies outside the SDK directory: \"main_file\" is \"" + sdk.main_file + "\"";
    return std::nullopt;
}

}  // namespace

SdkManager& SdkManager::instance() {
    static auto* manager =
        new SdkManager(LocalStorageService::instance(), createHttpClient(std::chrono::seconds(30), std::chrono::seconds(120)));
    return *manager;
}

namespace {

constexpr std::chrono::milliseconds checkTimeoutLimit = std::chrono::seconds(10);

std::unique_ptr<HttpClient> makeCheckClient(const HttpClient& client) {
    return createHttpClient(std::min(client.connectTimeout(), checkTimeoutLimit),
                            std::min(client.receiveTimeout(), checkTimeoutLimit));
}

}  // namespace

SdkManager::SdkManager(LocalStorageService& storage, std::unique_ptr<HttpClient> client, SignaturePolicy signatures)
    : m_storage(storage),
      m_client(std::move(client)),
      m_checkClient(makeCheckClient(*m_client)),
      m_signatures(std::move(signatures)) {}

void SdkManager::setStatus(const std::string& id, SdkStatus status) {
    m_statuses.update([&](StatusMap& statuses) { statuses[id] = status; });
}

Task<bool> SdkManager::ensureSdk(SdkDescriptor sdk) {
    setStatus(sdk.id, SdkStatus::unknown);

    std::optional<std::string> problem;
    try {
        problem = unusableLocation(sdk, m_storage.rootPath());
    } catch (const std::exception& error) {
        problem = error.what();
    }
    if (problem) {
        Logger::error(LogTag::sdkManager, sdk.id, *problem + "; the SDK is not installed");
        setStatus(sdk.id, SdkStatus::error);
        co_return false;
    }

    fs::path mainFile;
    std::exception_ptr failure;
    try {
        mainFile = sdk.mainFilePath(m_storage.rootPath());
        co_return co_await update(sdk, mainFile);
    } catch (...) {
        failure = std::current_exception();
    }
    Logger::error(LogTag::sdkManager, sdk.id, describeError(failure));
    const bool usable = !mainFile.empty() && co_await isExistingFile(mainFile);
    setStatus(sdk.id, usable ? SdkStatus::ready : SdkStatus::error);
    co_return usable;
}

Task<bool> SdkManager::update(const SdkDescriptor& sdk, const fs::path& mainFile) {
    const bool exists = co_await isExistingFile(mainFile);
    const std::optional<std::string> remote = co_await remoteEtag(sdk);
    const std::optional<std::string> stored = co_await readStoredSdkEtag(m_storage, sdk.id);

    if ((!remote || remote == stored) && exists) {
        setStatus(sdk.id, SdkStatus::ready);
        co_return true;
    }
    // A bundle that was rolled back is not fetched again until the mirror
    // serves another one.
    if (remote && remote == co_await readBlockedEtag(m_storage, sdk.id)) {
        Logger::warn(LogTag::sdkManager, "ETag " + *remote + " of " + sdk.id +
                                             " is blocked after a failed launch; it is not downloaded");
        setStatus(sdk.id, exists ? SdkStatus::ready : SdkStatus::error);
        co_return exists;
    }

    setStatus(sdk.id, SdkStatus::downloading);
    const std::optional<Download> downloaded = co_await download(sdk);
    if (!downloaded) {
        setStatus(sdk.id, exists ? SdkStatus::ready : SdkStatus::error);
        co_return exists;
    }
    if (const auto refusal = bundleRefusal(sdk, downloaded->sha256, m_signatures)) {
        Logger::error(LogTag::sdkManager, "Integrity check failed for " + sdk.id, *refusal);
        co_await removeFileQuietly(downloaded->archive);
        setStatus(sdk.id, exists ? SdkStatus::ready : SdkStatus::error);
        co_return exists;
    }

    setStatus(sdk.id, SdkStatus::extracting);
    const bool previousKept = co_await unpack(sdk, downloaded->archive);
    const WallTime now = Clock::current().now();
    if (remote) co_await storeSdkEtag(m_storage, sdk.id, *remote, now);
    // Only a bundle that can be rolled back is on probation.
    if (previousKept)
        co_await writeProbation(m_storage, sdk.id, BundleProbation{.etag = remote, .previousEtag = stored}, now);
    else
        co_await clearProbation(m_storage, sdk.id);

    setStatus(sdk.id, SdkStatus::ready);
    co_return true;
}

Task<std::optional<std::string>> SdkManager::remoteEtag(const SdkDescriptor& sdk) {
    std::exception_ptr failure;
    try {
        // A named request: g++ 12 destroys a braced temporary inside co_await twice.
        HttpRequest head{.method = "HEAD",
                         .url = sdk.archiveUrl(),
                         .responseType = ResponseType::text,
                         .validateStatus = [](int s) { return s >= 100 && s < 400; }};
        HttpResponse response = co_await m_checkClient->send(std::move(head));
        std::vector<std::string> values = response.headerValues("etag");
        if (values.size() > 1) throw std::runtime_error("The response has more than one ETag header");
        if (values.empty()) co_return std::nullopt;
        co_return std::move(values.front());
    } catch (...) {
        failure = std::current_exception();
    }
    Logger::warn(LogTag::sdkManager, "ETag check failed for " + sdk.id + ": " + describeError(failure));
    co_return std::nullopt;
}

Task<std::optional<SdkManager::Download>> SdkManager::download(const SdkDescriptor& sdk) {
    std::optional<fs::path> file;
    std::optional<Download> archive;
    std::exception_ptr failure;
    try {
        file = co_await makeDownloadFile(m_storage.namespaceDir(StorageNamespace::staticSdkAssets), sdk.directoryName());
        HttpRequest get{.url = sdk.archiveUrl(), .responseType = ResponseType::bytes};
        Sha256 hasher;
        HttpResponse response =
            co_await m_client->download(std::move(get), *file, {}, [&hasher](std::string_view bytes) { hasher.update(bytes); });
        // Any other 2xx status (204 above all) carries no archive.
        if (response.status == 200) archive = Download{*file, hasher.finish()};
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) Logger::error(LogTag::sdkManager, "Download failed for " + sdk.id, describeError(failure));
    if (file && !archive) co_await removeFileQuietly(*file);
    co_return archive;
}

Task<bool> SdkManager::unpack(const SdkDescriptor& sdk, fs::path archive) {
    const fs::path root = m_storage.rootPath();
    const fs::path sdkDirectory = sdk.sdkDirectory(root);
    std::exception_ptr failure;
    bool previousKept = false;
    try {
        const BundleInstall install =
            co_await installBundle(archive, sdkDirectory, mainFileWithin(sdk, root));
        previousKept = install.previousKept;
        if (install.extracted.skipped() > 0)
            Logger::warn(LogTag::sdkManager, sdk.id + ": skipped " + std::to_string(install.extracted.skipped()) +
                                                 " archive entries that would lie outside the SDK directory");
    } catch (...) {
        failure = std::current_exception();
    }
    co_await removeFileQuietly(std::move(archive));
    if (failure) std::rethrow_exception(failure);
    co_return previousKept;
}

Task<void> SdkManager::beginLaunch(SdkDescriptor sdk) {
    try {
        std::optional<BundleProbation> probation = co_await readProbation(m_storage, sdk.id);
        if (!probation) co_return;
        if (probation->launched) {
            co_await restore(sdk, "the program ended before the new bundle sent READY");
            co_return;
        }
        probation->launched = true;
        co_await writeProbation(m_storage, sdk.id, *probation, Clock::current().now());
    } catch (const std::exception& error) {
        Logger::error(LogTag::sdkManager, "Launch check failed for " + sdk.id, error);
    }
}

Task<void> SdkManager::confirmLaunch(std::string sdkId) {
    try {
        if (co_await readProbation(m_storage, sdkId)) {
            co_await clearProbation(m_storage, sdkId);
            Logger::info(LogTag::sdkManager, "The new bundle of " + sdkId + " sent READY; it is no longer on probation");
        }
    } catch (const std::exception& error) {
        Logger::error(LogTag::sdkManager, "Could not end the probation of " + sdkId, error);
    }
}

Task<bool> SdkManager::rollBack(SdkDescriptor sdk, std::string reason) {
    try {
        co_return co_await restore(sdk, std::move(reason));
    } catch (const std::exception& error) {
        Logger::error(LogTag::sdkManager, "Rollback failed for " + sdk.id, error);
    }
    co_return false;
}

Task<bool> SdkManager::restore(const SdkDescriptor& sdk, std::string reason) {
    const std::optional<BundleProbation> probation = co_await readProbation(m_storage, sdk.id);
    if (!probation) co_return false;
    const fs::path root = m_storage.rootPath();
    const fs::path sdkDirectory = sdk.sdkDirectory(root);
    const fs::path mainFile = mainFileWithin(sdk, root);
    if (!co_await isExistingFile(previousBundleDirectory(sdkDirectory) / mainFile)) {
        co_await clearProbation(m_storage, sdk.id);
        co_return false;
    }
    // The records first: a program that ends half-way still finds the
    // probation record, and the rollback runs again at the next start.
    const WallTime now = Clock::current().now();
    if (probation->etag) co_await blockEtag(m_storage, sdk.id, *probation->etag, now);
    if (probation->previousEtag)
        co_await storeSdkEtag(m_storage, sdk.id, *probation->previousEtag, now);
    else
        co_await clearStoredSdkEtag(m_storage, sdk.id);
    const bool restored = co_await restorePreviousBundle(sdkDirectory, mainFile);
    co_await clearProbation(m_storage, sdk.id);
    if (!restored) co_return false;
    Logger::error(LogTag::sdkManager, "Rolled back " + sdk.id + " to its previous bundle",
                  reason + "; ETag " + probation->etag.value_or("(none)") + " is blocked");
    co_return true;
}

Task<void> SdkManager::removeInterruptedInstalls() {
    try {
        auto sweep = [directory = m_storage.namespaceDir(StorageNamespace::staticSdkAssets)] {
            return removeInterruptedInstallsNow(directory);
        };
        const std::size_t removed = co_await runOnWorker(sweep);
        if (removed > 0)
            Logger::warn(LogTag::sdkManager,
                         "Removed " + std::to_string(removed) + " leftovers of interrupted SDK downloads or installs");
    } catch (const std::exception& error) {
        Logger::error(LogTag::sdkManager, "Could not remove leftovers of interrupted installs", error);
    }
}

Task<bool> SdkManager::isInstalled(SdkDescriptor sdk) {
    fs::path mainFile;
    try {
        if (unusableLocation(sdk, m_storage.rootPath())) co_return false;
        mainFile = sdk.mainFilePath(m_storage.rootPath());
    } catch (const std::exception& error) {
        Logger::error(LogTag::sdkManager, sdk.id, error);
        co_return false;
    }
    co_return co_await isExistingFile(std::move(mainFile));
}

Task<void> SdkManager::ensureAll(std::vector<SdkDescriptor> sdks) {
    for (auto& sdk : sdks) co_await ensureSdk(std::move(sdk));
}

}  // namespace brevina
