// SdkManager: keeps each SDK's unpacked bundle present and current.
//
// ensureSdk asks the mirror for the archive's ETag with HEAD and downloads and
// unpacks the archive only when the tag differs from the live bundle's (as
// the SDK's journal names it) or the main file is missing. A version lower
// than the highest installed, or one that was rolled back, is not fetched.
// The archive is fetched by archive_fetch.h (rebuilt from the kept archive
// plus byte ranges when it can be, else streamed whole, resuming a cut
// transfer) to a temporary file, hashed, and stopped past the entry's
// "size"; it must match the entry's "sha256" and "size" and, when the build
// trusts signing keys, carry a valid signature of its update statement (SDK
// id, version, digest, size), else nothing is installed. It is unpacked off
// the loop into a staging
// directory in the SDK's internal directory, and swapped in by the journal's
// install (bundle_changes.h): a failed download or unpack leaves the live
// copy serving, and a kill at any step is finished at the next start. The
// archive of an unpacked bundle is kept for the next update's delta.
//
// A bundle that replaces another is on probation until its page sends READY;
// the replaced bundle is kept. A launch that fails (or a program that ends
// before READY) rolls back to the kept bundle and blocks the new bundle's ETag.
//
// One change of an SDK's directories at a time: installs, rollbacks and the
// launch records of one SDK wait for each other. An SDK whose page was shown
// in this run is never replaced by a background update: the new bundle is
// staged and swapped in at the next start, or by the next foreground
// ensureSdk (a retried boot).
//
// Owned by the application's main context: every method runs there; file
// work runs on workers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/config/global_config.h"
#include "app/net/http_client.h"
#include "app/runtime/observable.h"
#include "app/runtime/task.h"
#include "app/sdk/archive_fetch.h"
#include "app/sdk/bundle_verification.h"
#include "app/sdk/sdk_journal.h"
#include "app/sdk/sdk_status.h"
#include "app/storage/local_storage_service.h"

namespace brevina {

struct BundlePlaces;

class SdkManager {
public:
    using StatusMap = std::map<std::string, SdkStatus>;
    // Told the SDK directory (absolute) whose bundle was just replaced.
    using SwapListener = std::function<void(const std::filesystem::path& directory)>;

    // The process-wide manager: the storage service and a client with a 30 s
    // connect and a 120 s receive time-out.
    static SdkManager& instance();

    // `client` downloads archives. The ETag check (HEAD) goes through a client
    // of its own whose time-outs are `client`'s, but at most 10 s each: it is
    // one small round trip that a working mirror answers at once, and the shell
    // waits on it before it shows a copy that is already on disk, so a mirror
    // that accepts connections and then hangs must not hold the start for the
    // two minutes an archive download may take.
    SdkManager(LocalStorageService& storage, std::unique_ptr<HttpClient> client,
               SignaturePolicy signatures = SignaturePolicy::fromBuildSetting());
    SdkManager(const SdkManager&) = delete;
    SdkManager& operator=(const SdkManager&) = delete;

    // Told after every swap of an SDK directory, before anything may load it
    // again (the file server forgets what it cached of it).
    void setSwapListener(SwapListener listener) { m_swapListener = std::move(listener); }

    // Logs which bundles the program accepts: how many signing keys it
    // trusts, or that bundles are not signature-checked.
    void logTrustMode() const;

    // How archives are fetched: resume tries and pauses, delta reads.
    void setFetchOptions(const ArchiveFetchOptions& options) { m_fetchOptions = options; }

    // True when a usable copy of the SDK is on disk afterwards. Never throws.
    // The foreground check of a boot: it may replace the bundle of an SDK
    // shown before (the boot shows it again afterwards).
    [[nodiscard]] Task<bool> ensureSdk(SdkDescriptor sdk);
    // The background check of each SDK, one after another, in list order. An
    // SDK shown in this run only gets its new bundle staged.
    [[nodiscard]] Task<void> ensureAll(std::vector<SdkDescriptor> sdks);
    // Finishes the changes a kill interrupted (from each journal) and removes
    // what interrupted downloads and installs left behind; run at start,
    // before any SDK is checked. Never throws.
    [[nodiscard]] Task<void> removeInterruptedInstalls();
    // Whether the SDK's main file is on disk (no network). Never throws.
    [[nodiscard]] Task<bool> isInstalled(SdkDescriptor sdk);

    // The last status of each SDK id; every change publishes a new map.
    Observable<StatusMap>& statuses() { return m_statuses; }

    // --- the first launch of a new bundle ---
    // Before the SDK is shown: a bundle whose first launch began but never
    // sent READY (the program ended first) is rolled back now; a bundle on
    // probation is marked as launched. From now on the SDK counts as shown.
    // Never throws.
    [[nodiscard]] Task<void> beginLaunch(SdkDescriptor sdk);
    // The page sent READY: the bundle that was launched is no longer on
    // probation (a bundle installed but not launched is not confirmed by
    // another page's READY). Never throws.
    [[nodiscard]] Task<void> confirmLaunch(std::string sdkId);
    // The page failed (`reason`). A launched bundle on probation with a kept
    // bundle is rolled back: the kept bundle is restored, the failed one's
    // ETag blocked, an error line written, and the result is true. Otherwise
    // false, with nothing changed. Never throws.
    [[nodiscard]] Task<bool> rollBack(SdkDescriptor sdk, std::string reason);

    // --- fresh files in the web view ---
    // Before a page of the SDK's local bundle loads (the SDK counts as shown
    // from now on): the live bundle's identity when the web view has not
    // loaded its files before (its caches may hold another bundle's files
    // under the same names), absent when it has; empty when that cannot be
    // told (the caches are to be emptied all the same). Never throws.
    [[nodiscard]] Task<std::optional<std::string>> bundleNotYetLoaded(SdkDescriptor sdk);
    // The web view's caches hold no other bundle's files: `identity` (from
    // bundleNotYetLoaded) is the bundle it loads. Never throws.
    [[nodiscard]] Task<void> noteBundleLoaded(SdkDescriptor sdk, std::string identity);

private:
    struct Download {
        std::filesystem::path archive;
        std::string sha256;  // raw digest of the body
        std::uint64_t size = 0;
    };
    class WriterTurn;

    [[nodiscard]] Task<bool> ensure(SdkDescriptor sdk, bool foreground);
    [[nodiscard]] Task<bool> update(const SdkDescriptor& sdk, const std::filesystem::path& mainFile, bool foreground);
    [[nodiscard]] Task<std::optional<std::string>> remoteEtag(const SdkDescriptor& sdk);
    // Fetches the archive tagged `etag`, stopping at the first byte past
    // `claims.size` (the signed size), when given.
    [[nodiscard]] Task<std::optional<Download>> download(const SdkDescriptor& sdk, const BundlePlaces& places,
                                                         std::optional<std::string> etag, const UpdateClaims& claims);
    // Puts the staged bundle live (or leaves it waiting); true when it is live or waiting.
    [[nodiscard]] Task<bool> install(const SdkDescriptor& sdk, std::filesystem::path staging, BundleRecord incoming,
                                     bool foreground);
    [[nodiscard]] Task<bool> restore(const SdkDescriptor& sdk, std::string reason);

    using Turns = std::map<std::string, std::shared_ptr<Observable<bool>>>;
    // Waits until no other change of the SDK runs; the turn ends when the
    // returned object goes.
    [[nodiscard]] Task<std::shared_ptr<WriterTurn>> takeTurn(const std::string& sdkId) {
        return takeTurnIn(m_writers, sdkId);
    }
    // Waits until no other update of the SDK (check, fetch, install) runs.
    // Updates share the SDK's partial download and kept archive, so a second
    // one waits and then finds the first one's bundle live. Changes of the
    // journal (a rollback) do not wait for it.
    [[nodiscard]] Task<std::shared_ptr<WriterTurn>> takeUpdateTurn(const std::string& sdkId) {
        return takeTurnIn(m_updaters, sdkId);
    }
    [[nodiscard]] Task<std::shared_ptr<WriterTurn>> takeTurnIn(Turns& turns, std::string sdkId);
    // The SDK's journal (imported from the records of versions before it
    // when there is none), with a change a kill interrupted finished; a
    // waiting install is finished too when `finishWaiting`.
    [[nodiscard]] Task<SdkJournal> currentJournal(const SdkDescriptor& sdk, const BundlePlaces& places,
                                                  bool finishWaiting);
    [[nodiscard]] Task<void> saveJournal(const BundlePlaces& places, const SdkJournal& journal);
    // Writes the records pages can read from the journal.
    [[nodiscard]] Task<void> publishCopies(const std::string& sdkId, const SdkJournal& journal);
    void announceSwap(const BundlePlaces& places);
    void setStatus(const std::string& id, SdkStatus status);

    LocalStorageService& m_storage;
    std::unique_ptr<HttpClient> m_client;
    std::unique_ptr<HttpClient> m_checkClient;
    SignaturePolicy m_signatures;
    ArchiveFetchOptions m_fetchOptions;
    Observable<StatusMap> m_statuses;
    SwapListener m_swapListener;
    // SDKs whose page was shown (or is about to be) in this run.
    std::set<std::string> m_shown;
    // SDK ids with a change under way: true while one runs.
    Turns m_writers;
    Turns m_updaters;
};

}  // namespace brevina
