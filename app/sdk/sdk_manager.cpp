/*
 * Brings each SDK's bundle up to date and takes a bad one back. An update compares the mirror's
 * ETag with the journal, downloads, checks and unpacks the archive, then swaps it in, or leaves it
 * waiting while the SDK's page is shown. beginLaunch marks a bundle on probation as launched;
 * confirmLaunch ends the probation and restore undoes the install. The journal on disk is the
 * state they share: a method takes the SDK's turn, reads the journal anew, changes it on a worker
 * and then publishes the copies pages read.
 */
#include "app/sdk/sdk_manager.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <tuple>
#include <utility>

#include "app/logging/logger.h"
#include "app/runtime/observable_wait.h"
#include "app/runtime/worker.h"
#include "app/sdk/archive_fetch.h"
#include "app/sdk/bundle_changes.h"
#include "app/sdk/bundle_installer.h"
#include "app/sdk/bundle_moves.h"
#include "app/sdk/bundle_probation_store.h"
#include "app/sdk/sdk_etag_store.h"
#include "app/sdk/update_statement.h"
#include "app/storage/hex.h"
#include "app/storage/sha256.h"

namespace brevina {

namespace fs = std::filesystem;

namespace {

[[nodiscard]] Task<bool> isExistingFile(fs::path path) {
    auto check = [path = std::move(path)] {
        // An error while looking, such as a refused access, reads as "no such file" and does not
        // raise.
        std::error_code ignored;
        return fs::is_regular_file(path, ignored);
    };
    co_return co_await runOnWorker(check);
}

[[nodiscard]] Task<void> removeQuietly(fs::path path) {
    auto remove = [path = std::move(path)] { removeTreeNow(path); };
    co_await runOnWorker(remove);
}

// An empty file with a unique name in `directory`, for one download.
[[nodiscard]] Task<fs::path> makeDownloadFile(fs::path directory) {
    auto create = [directory = std::move(directory)] {
        fs::create_directories(directory);
        std::string pattern = (directory / "download-XXXXXX").string();
        // mkostemp writes the unique name over the six X in place, so `pattern` holds the real
        // path afterwards. It also creates the file at once, which keeps two downloads from
        // choosing the same name.
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot create a download file");
        ::close(fd);
        return fs::path(pattern);
    };
    co_return co_await runOnWorker(create);
}

// The main file's path inside the SDK directory ("index.html", "app/start.html").
fs::path mainFileWithin(const SdkDescriptor& sdk, const fs::path& root) {
    // For a main file at ".../pay/app/start.html" and the directory ".../pay" this gives
    // "app/start.html". A file outside the directory gives a path that begins with "..", which
    // unusableLocation tests for.
    return sdk.mainFilePath(root).lexically_normal().lexically_relative(sdk.sdkDirectory(root));
}

// Why the entry's paths give the SDK no directory of its own, or absent.
// Without a directory name the SDK directory would be "static-sdk-assets"
// itself, and installing there would replace every other SDK; "." and ".."
// would name it or the support directory; a hidden name (".a.previous",
// ".a.staging-x1y2z3") is what versions before the journal gave their own
// kept and staging directories, which the start-up sweep deletes; a main file
// outside the SDK directory would count any file there as the SDK's page.
std::optional<std::string> unusableLocation(const SdkDescriptor& sdk, const fs::path& root) {
    const std::string name = sdk.directoryName();
    if (name.empty()) return "No directory name: \"local_path\" is \"" + sdk.local_path + "\"";
    if (name == "." || name == "..")
        return "No directory of its own: \"local_path\" is \"" + sdk.local_path + "\"";
    if (name.starts_with("."))
        return "A hidden directory name is reserved: \"local_path\" is \"" + sdk.local_path + "\"";
    const fs::path inside = mainFileWithin(sdk, root);
    // An empty result means that no relative path exists between the two; it must be tested first,
    // as an empty path has no first component to read.
    if (inside.empty() || *inside.begin() == "..")
        return "The main file lies outside the SDK directory: \"main_file\" is \"" + sdk.main_file + "\"";
    return std::nullopt;
}

constexpr std::chrono::milliseconds checkTimeoutLimit = std::chrono::seconds(10);

// Takes the shorter of the client's own limit and ten seconds: limits of 30 and 120 seconds become
// 10 and 10, while a limit of 5 stays 5. A silent mirror thus holds up an ETag check far less than
// a download may take.
std::unique_ptr<HttpClient> makeCheckClient(const HttpClient& client) {
    return createHttpClient(std::min(client.connectTimeout(), checkTimeoutLimit),
                            std::min(client.receiveTimeout(), checkTimeoutLimit));
}

// A waiting install is staged and recorded but has not touched the live directory. It is therefore
// no interrupted change, and the callers let it stand where they would finish or refuse any other
// operation.
bool isWaitingInstall(const SdkJournal& journal) {
    return journal.operation && journal.operation->kind == JournalOperation::Kind::install &&
           journal.operation->step == "waiting";
}

}  // namespace

// One change of an SDK at a time: while a turn lives, the SDK's flag is set.
class SdkManager::WriterTurn {
public:
    // Sets the flag without looking at it, so the caller must have seen it false with no
    // suspension in between, as takeTurnIn does.
    explicit WriterTurn(std::shared_ptr<Observable<bool>> busy) : m_busy(std::move(busy)) { m_busy->set(true); }
    // Runs on each way out of the holder's scope, exceptions included, and wakes the tasks that
    // wait for the flag.
    ~WriterTurn() { m_busy->set(false); }
    // A copy would clear the flag at its own end while the other turn is still at work; turns are
    // shared through a shared_ptr instead.
    WriterTurn(const WriterTurn&) = delete;
    WriterTurn& operator=(const WriterTurn&) = delete;

private:
    std::shared_ptr<Observable<bool>> m_busy;
};

SdkManager& SdkManager::instance() {
    // Allocated once and not deleted, so no destructor runs at exit under a task that still uses
    // the manager.
    static auto* manager =
        new SdkManager(LocalStorageService::instance(), createHttpClient(std::chrono::seconds(30), std::chrono::seconds(120)));
    return *manager;
}

SdkManager::SdkManager(LocalStorageService& storage, std::unique_ptr<HttpClient> client, SignaturePolicy signatures)
    : m_storage(storage),
      m_client(std::move(client)),
      m_checkClient(makeCheckClient(*m_client)),
      m_signatures(std::move(signatures)) {}

// The unreadable key list is tested first, so that it is not reported as an empty one: the first
// refuses every bundle, the second checks no signature.
void SdkManager::logTrustMode() const {
    if (m_signatures.keyListError)
        Logger::error(LogTag::sdkManager, "The SDK signing keys of this build cannot be read; every bundle is refused",
                      *m_signatures.keyListError);
    else if (m_signatures.trustedKeys.empty())
        Logger::warn(LogTag::sdkManager, "No SDK signing key is trusted: bundles are not signature-checked");
    else
        Logger::info(LogTag::sdkManager, "Trusting " + std::to_string(m_signatures.trustedKeys.size()) +
                                             " SDK signing key(s): only bundles signed with one of them are installed");
}

void SdkManager::setStatus(const std::string& id, SdkStatus status) {
    m_statuses.update([&](StatusMap& statuses) { statuses[id] = status; });
}

Task<std::shared_ptr<SdkManager::WriterTurn>> SdkManager::takeTurnIn(Turns& turns, std::string sdkId) {
    std::shared_ptr<Observable<bool>>& slot = turns[sdkId];
    if (!slot) slot = std::make_shared<Observable<bool>>(false);
    // A pointer of its own keeps the flag alive across the waits below, independently of the map's
    // entry.
    std::shared_ptr<Observable<bool>> busy = slot;
    // Tested again after each wait, because one release may wake several waiters and the first to
    // run takes the turn. Nothing suspends between the last test and WriterTurn's constructor, so
    // two tasks cannot both pass.
    while (busy->get())
        co_await ObservableWait<bool>(*busy, [](bool running) { return !running; }, std::chrono::minutes(10));
    co_return std::make_shared<WriterTurn>(busy);
}

void SdkManager::announceSwap(const BundlePlaces& places) {
    if (m_swapListener) m_swapListener(places.live);
}

Task<void> SdkManager::saveJournal(const BundlePlaces& places, const SdkJournal& journal) {
    auto write = [path = places.journal, journal] { writeJournalNow(path, journal); };
    co_await runOnWorker(write);
}

// Returns a journal without a half-done change: it reads the file, imports the older records when
// there is none, and finishes an operation it finds. A waiting install is finished only with
// `finishWaiting`. The caller must hold the SDK's turn, since this may move directories and write
// the journal.
Task<SdkJournal> SdkManager::currentJournal(const SdkDescriptor& sdk, const BundlePlaces& places, bool finishWaiting) {
    auto read = [path = places.journal] {
        // The error becomes text on the worker, so that a damaged journal leads to the import
        // below and does not end the caller's work.
        try {
            return std::pair(readJournalNow(path), std::string());
        } catch (const std::exception& error) {
            return std::pair(std::optional<SdkJournal>(), std::string(error.what()));
        }
    };
    auto [journal, damage] = co_await runOnWorker(read);
    if (!damage.empty())
        Logger::warn(LogTag::sdkManager, "The journal of " + sdk.id + " is damaged (" + damage +
                                             "); it is made again from the records pages can read");
    if (!journal) {
        // The records of versions before the journal, read this once; the kept
        // bundle moves out of the served tree.
        SdkJournal imported;
        imported.directory = sdk.directoryName();
        const std::optional<std::string> etag = co_await readStoredSdkEtag(m_storage, sdk.id);
        const std::optional<BundleProbation> probation = co_await readProbation(m_storage, sdk.id);
        // The older record holds a single tag, which becomes the first entry of the list.
        if (const auto blocked = co_await readBlockedEtag(m_storage, sdk.id)) imported.block(BundleRecord{.etag = blocked});
        auto moveKept = [places] {
            const fs::path legacy = previousBundleDirectory(places.live);
            std::error_code ignored;
            const bool live = fs::is_directory(places.live, ignored);
            if (!fs::is_directory(legacy, ignored)) return std::pair(live, false);
            fs::create_directories(places.internal);
            // The target is cleared first, so that the move does not meet a directory already
            // there.
            removeTreeNow(places.kept());
            moveDirectory(legacy, places.kept());
            return std::pair(live, true);
        };
        const auto [live, kept] = co_await runOnWorker(moveKept);
        // The older records give a tag but no version, so the version stays absent; the tag may be
        // absent too.
        if (live) imported.live = BundleRecord{.etag = etag};
        if (kept) imported.kept = BundleRecord{.etag = probation ? probation->previousEtag : std::nullopt};
        // Probation needs a bundle to go back to. Without a kept one, a probation record is
        // dropped here, since a rollback would have nothing to restore.
        imported.probation = kept && probation;
        // `probation` may be dereferenced here because imported.probation is true only when the
        // record exists.
        imported.launched = imported.probation && probation->launched;
        co_await saveJournal(places, imported);
        journal = std::move(imported);
    }
    if (journal->directory.empty()) journal->directory = sdk.directoryName();
    // A waiting install is passed over while its page may be using the live directory. Any other
    // operation stopped part-way, so it is finished before a caller relies on what the journal
    // says is live.
    if (journal->operation && (finishWaiting || !isWaitingInstall(*journal))) {
        auto finish = [places, journal = *journal]() mutable {
            finishOperationNow(places, journal);
            return journal;
        };
        journal = co_await runOnWorker(finish);
        // Finishing may have changed what the live directory holds, so the listener is told even
        // though no new install was asked for.
        announceSwap(places);
        co_await publishCopies(sdk.id, *journal);
    }
    co_return std::move(*journal);
}

// Makes the records that pages read agree with the journal. The tag is read first and written only
// when it differs, so its "updatedAt" stays as it was when nothing changed. Call it after the
// journal is saved: a kill in between then leaves only the copies behind, and the start-up sweep
// writes them again.
Task<void> SdkManager::publishCopies(const std::string& sdkId, const SdkJournal& journal) {
    const WallTime now = Clock::current().now();
    const std::optional<std::string> liveEtag = journal.live ? journal.live->etag : std::nullopt;
    std::optional<std::string> copied;
    bool copyReadable = true;
    try {
        copied = co_await readStoredSdkEtag(m_storage, sdkId);
    } catch (const std::exception&) {
        copyReadable = false;  // a damaged copy is written again
    }
    // With live tag "b" and copy "a" the copy becomes "b"; with both absent nothing is written; a
    // damaged copy is replaced, or cleared when the live bundle has no tag.
    if (!copyReadable || liveEtag != copied) {
        if (liveEtag)
            co_await storeSdkEtag(m_storage, sdkId, *liveEtag, now);
        else
            co_await clearStoredSdkEtag(m_storage, sdkId);
    }
    if (journal.probation)
        co_await writeProbation(m_storage, sdkId,
                                BundleProbation{.etag = liveEtag,
                                                .previousEtag = journal.kept ? journal.kept->etag : std::nullopt,
                                                .launched = journal.launched},
                                now);
    else
        co_await clearProbation(m_storage, sdkId);
    // The copy has room for one tag, so only the newest blocked bundle is published, and not when
    // it is known by version alone.
    if (!journal.blocked.empty() && journal.blocked.back().etag &&
        journal.blocked.back().etag != co_await readBlockedEtag(m_storage, sdkId))
        co_await blockEtag(m_storage, sdkId, *journal.blocked.back().etag, now);
}

Task<bool> SdkManager::ensureSdk(SdkDescriptor sdk) { return ensure(std::move(sdk), /*foreground=*/true); }

// The result says whether the SDK can be used, not whether it was updated: when the update raises
// but the main file is on disk, this still returns true with the status ready. An unusable
// location ends it before any request or file change.
Task<bool> SdkManager::ensure(SdkDescriptor sdk, bool foreground) {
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
    // co_await is not allowed inside a catch handler, so the exception is kept and dealt with
    // after the try block. The same pattern recurs in the methods below.
    std::exception_ptr failure;
    try {
        mainFile = sdk.mainFilePath(m_storage.rootPath());
        co_return co_await update(sdk, mainFile, foreground);
    } catch (...) {
        failure = std::current_exception();
    }
    Logger::error(LogTag::sdkManager, sdk.id, describeError(failure));
    // `mainFile` is still empty when building the path was what failed; there is then no file to
    // look for.
    const bool usable = !mainFile.empty() && co_await isExistingFile(mainFile);
    setStatus(sdk.id, usable ? SdkStatus::ready : SdkStatus::error);
    co_return usable;
}

Task<bool> SdkManager::update(const SdkDescriptor& sdk, const fs::path& mainFile, bool foreground) {
    const BundlePlaces places = BundlePlaces::of(sdk, m_storage.rootPath());
    // Two turns are used. This one lasts for the whole update and keeps a second update of the SDK
    // out. The turn for directories and journal is held only briefly below and again in install,
    // so that a launch or a rollback need not wait for a download.
    const auto updating = co_await takeUpdateTurn(sdk.id);
    SdkJournal journal;
    {
        auto turn = co_await takeTurn(sdk.id);
        journal = co_await currentJournal(sdk, places, foreground || !m_shown.contains(sdk.id));
    }
    // Looked up after currentJournal, which may have just swapped the live directory.
    const bool exists = co_await isExistingFile(mainFile);
    const std::optional<std::string> remote = co_await remoteEtag(sdk);
    const std::optional<std::string> live = journal.live ? journal.live->etag : std::nullopt;

    // Without a remote tag (no answer, or no ETag header) an installed SDK is left alone. Without
    // a main file the download goes on even when the tags match, for instance after the files were
    // deleted.
    if ((!remote || remote == live) && exists) {
        setStatus(sdk.id, SdkStatus::ready);
        co_return true;
    }
    // A bundle that was rolled back is not fetched again until the mirror
    // serves another one.
    if (journal.isBlocked(remote)) {
        Logger::warn(LogTag::sdkManager, "ETag " + *remote + " of " + sdk.id +
                                             " is blocked after a failed launch; it is not downloaded");
        setStatus(sdk.id, exists ? SdkStatus::ready : SdkStatus::error);
        co_return exists;
    }
    // Already staged, waiting for the next start.
    if (remote && isWaitingInstall(journal) && journal.operation->bundle.etag == remote && exists) {
        setStatus(sdk.id, SdkStatus::ready);
        co_return true;
    }

    // The entry's version and size, checked against what was installed
    // before anything is fetched.
    UpdateClaims claims;
    try {
        claims = readUpdateClaims(sdk, !m_signatures.trustedKeys.empty());
        refuseUnsignedClaims(sdk, claims, m_signatures);
        refuseReplay(sdk, claims, journal);
    } catch (const UpdateRefused& refusal) {
        // A refused entry leaves the live bundle untouched, so an SDK that was usable before stays
        // ready.
        Logger::error(LogTag::sdkManager, "Update refused for " + sdk.id, refusal);
        setStatus(sdk.id, exists ? SdkStatus::ready : SdkStatus::error);
        co_return exists;
    }

    setStatus(sdk.id, SdkStatus::downloading);
    const std::optional<Download> downloaded = co_await download(sdk, places, remote, claims);
    if (!downloaded) {
        setStatus(sdk.id, exists ? SdkStatus::ready : SdkStatus::error);
        co_return exists;
    }
    // Checked before unpacking, so no file of a refused archive is extracted. For an archive
    // downloaded whole this is the first such check; one assembled from a delta already went
    // through `accept` in download.
    if (const auto refusal = bundleRefusal(sdk, claims, downloaded->sha256, downloaded->size, m_signatures)) {
        Logger::error(LogTag::sdkManager, "Integrity check failed for " + sdk.id, *refusal);
        co_await removeQuietly(downloaded->archive);
        setStatus(sdk.id, exists ? SdkStatus::ready : SdkStatus::error);
        co_return exists;
    }

    setStatus(sdk.id, SdkStatus::extracting);
    std::optional<StagedBundle> staged;
    std::exception_ptr failure;
    try {
        // Unpacking goes to the internal directory, so an extraction that fails half-way leaves
        // the live bundle as it was.
        staged = co_await unpackToStaging(downloaded->archive, places.internal, mainFileWithin(sdk, m_storage.rootPath()),
                                          claims.size);
    } catch (...) {
        failure = std::current_exception();
    }
    // The archive of an unpacked bundle stays for the next update's delta.
    if (failure) co_await removeQuietly(downloaded->archive);
    else co_await keepArchive(places, downloaded->archive);
    // Rethrown only after the archive is removed; ensure logs it and falls back to the main file
    // on disk. Below this line `staged` holds a value.
    if (failure) std::rethrow_exception(failure);
    if (staged->extracted.skipped() > 0)
        Logger::warn(LogTag::sdkManager, sdk.id + ": skipped " + std::to_string(staged->extracted.skipped()) +
                                             " archive entries that would lie outside the SDK directory");
    const bool installed = co_await install(sdk, staged->directory,
                                           BundleRecord{.etag = remote, .version = claims.version}, foreground);
    const bool usable = installed || co_await isExistingFile(mainFile);
    setStatus(sdk.id, usable ? SdkStatus::ready : SdkStatus::error);
    co_return usable;
}

// Takes the directory turn again and reads the journal anew, because the one update read may be
// out of date after a long download. Returns true when the bundle is live or is staged for the
// next start.
Task<bool> SdkManager::install(const SdkDescriptor& sdk, fs::path staging, BundleRecord incoming, bool foreground) {
    const BundlePlaces places = BundlePlaces::of(sdk, m_storage.rootPath());
    auto turn = co_await takeTurn(sdk.id);
    // With true, a bundle already waiting would first be made live, although another has just been
    // staged.
    SdkJournal journal = co_await currentJournal(sdk, places, false);
    // Another install of the same bundle finished while this one downloaded.
    if (incoming.etag && journal.live && journal.live->etag == incoming.etag &&
        co_await isExistingFile(places.live / mainFileWithin(sdk, m_storage.rootPath()))) {
        // No journal names this staging directory yet, so it can simply be deleted.
        co_await removeQuietly(std::move(staging));
        co_return true;
    }
    // Asked here and not at the start of the update, because the page may have been opened during
    // the download; its files must then not be replaced under it.
    const bool replaceNow = foreground || !m_shown.contains(sdk.id);
    auto change = [places, journal, staging, incoming, replaceNow]() mutable {
        if (replaceNow)
            installStagedNow(places, journal, staging, incoming);
        else
            recordWaitingInstallNow(places, journal, staging, incoming);
        return journal;
    };
    journal = co_await runOnWorker(change);
    if (!replaceNow) {
        Logger::info(LogTag::sdkManager, "A new bundle of " + sdk.id +
                                             " is staged while its page is shown; it replaces the live one at the next start");
        // The live bundle has not changed, so the listener is not called and the copies pages read
        // stay as they are.
        co_return true;
    }
    announceSwap(places);
    co_await publishCopies(sdk.id, journal);
    co_return true;
}

// A failed request and an answer without an ETag both give absent, which makes update keep an
// installed SDK. Statuses from 400 up count as failures, so a tag sent with a 404 is not used.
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
        // Two tags leave open which one names the archive, so neither is used: the raise ends in
        // the handler below as a failed check.
        if (values.size() > 1) throw std::runtime_error("The response has more than one ETag header");
        if (values.empty()) co_return std::nullopt;
        co_return std::move(values.front());
    } catch (...) {
        failure = std::current_exception();
    }
    Logger::warn(LogTag::sdkManager, "ETag check failed for " + sdk.id + ": " + describeError(failure));
    co_return std::nullopt;
}

// Gives a complete archive or nothing. When the fetch raises or yields no archive, its download
// file is removed here; on success the caller owns the file and must keep or remove it.
Task<std::optional<SdkManager::Download>> SdkManager::download(const SdkDescriptor& sdk, const BundlePlaces& places,
                                                               std::optional<std::string> etag,
                                                               const UpdateClaims& claims) {
    std::optional<fs::path> file;
    std::optional<Download> archive;
    std::exception_ptr failure;
    try {
        file = co_await makeDownloadFile(places.internal);
        const fs::path destination = *file;
        // A delta's assembled archive is checked like a full download before
        // it is taken; a refused one falls back to the full download.
        auto accept = [this, &sdk, &claims, destination](const std::string& digest) {
            return bundleRefusal(sdk, claims, digest, fs::file_size(destination), m_signatures);
        };
        ArchiveFetchOptions options = m_fetchOptions;
        // A claimed size caps both ways of fetching, so a body larger than the entry states need
        // not be taken in whole. Without one the configured options stay as they are.
        if (claims.size) {
            options.resume.maxBytes = static_cast<std::int64_t>(*claims.size);
            options.delta.maxBytes = static_cast<std::int64_t>(*claims.size);
        }
        const std::optional<FetchedArchive> fetched =
            co_await fetchArchive(*m_client, sdk, places, std::move(etag), *file, accept, std::move(options));
        if (fetched) archive = Download{*file, fetched->sha256, fs::file_size(*file)};
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) Logger::error(LogTag::sdkManager, "Download failed for " + sdk.id, describeError(failure));
    if (file && !archive) co_await removeQuietly(*file);
    co_return archive;
}

// Records that a bundle on probation is being launched. The first call sets `launched` and saves
// it; if the program dies before confirmLaunch clears it, the next call finds it still set and
// rolls the bundle back. Errors are logged and not raised.
Task<void> SdkManager::beginLaunch(SdkDescriptor sdk) {
    try {
        const BundlePlaces places = BundlePlaces::of(sdk, m_storage.rootPath());
        auto turn = co_await takeTurn(sdk.id);
        SdkJournal journal = co_await currentJournal(sdk, places, !m_shown.contains(sdk.id));
        // Inserted after currentJournal, so that the first showing still puts a waiting bundle in
        // place; from here on a background update only stages.
        m_shown.insert(sdk.id);
        if (!journal.probation) co_return;
        if (journal.launched) {
            // restore takes the same turn itself; if this one were still held, it would wait for
            // its own caller.
            turn.reset();
            co_await restore(sdk, "the program ended before the new bundle sent READY");
            co_return;
        }
        journal.launched = true;
        // On disk before this task ends, so that a kill during the launch leaves the mark behind.
        co_await saveJournal(places, journal);
        co_await publishCopies(sdk.id, journal);
    } catch (const std::exception& error) {
        Logger::error(LogTag::sdkManager, "Launch check failed for " + sdk.id, error);
    }
}

Task<void> SdkManager::confirmLaunch(std::string sdkId) {
    try {
        auto turn = co_await takeTurn(sdkId);
        // Only the id is known here and not the descriptor currentJournal needs, so the file is
        // read directly: nothing is imported or finished, and a damaged journal ends in the log.
        auto read = [path = journalPath(m_storage.rootPath(), sdkId)] { return readJournalNow(path); };
        std::optional<SdkJournal> journal = co_await runOnWorker(read);
        // Only the bundle whose launch began is confirmed by READY; a bundle
        // staged meanwhile for the next start changes nothing of that.
        if (!journal || !journal->probation || !journal->launched) co_return;
        // An operation part-way through may not yet match what the journal calls live, so the
        // flags are left to whoever finishes it.
        if (journal->operation && !isWaitingInstall(*journal)) co_return;
        // Once both flags are cleared, a later restore for this bundle returns false.
        journal->probation = false;
        journal->launched = false;
        auto write = [path = journalPath(m_storage.rootPath(), sdkId), journal = *journal] { writeJournalNow(path, journal); };
        co_await runOnWorker(write);
        co_await publishCopies(sdkId, *journal);
        Logger::info(LogTag::sdkManager, "The new bundle of " + sdkId + " sent READY; it is no longer on probation");
    } catch (const std::exception& error) {
        Logger::error(LogTag::sdkManager, "Could not end the probation of " + sdkId, error);
    }
}

// False means either that nothing was on trial or that the rollback raised; only the second is
// logged here.
Task<bool> SdkManager::rollBack(SdkDescriptor sdk, std::string reason) {
    try {
        co_return co_await restore(sdk, std::move(reason));
    } catch (const std::exception& error) {
        Logger::error(LogTag::sdkManager, "Rollback failed for " + sdk.id, error);
    }
    co_return false;
}

Task<bool> SdkManager::restore(const SdkDescriptor& sdk, std::string reason) {
    const BundlePlaces places = BundlePlaces::of(sdk, m_storage.rootPath());
    auto turn = co_await takeTurn(sdk.id);
    // A waiting install must not be finished here: the journal would then describe another live
    // bundle than the one whose launch failed.
    SdkJournal journal = co_await currentJournal(sdk, places, false);
    // Only the bundle whose launch began can have failed.
    if (!journal.probation || !journal.launched) co_return false;
    // Taken before the rollback, which changes what the journal calls live; the log message below
    // needs the failed bundle's tag.
    const std::optional<std::string> failedEtag = journal.live ? journal.live->etag : std::nullopt;
    auto change = [places, journal]() mutable {
        // A statement of its own, so that the journal copied into the pair is the one after the
        // rollback.
        const bool restored = rollBackNow(places, journal);
        return std::pair(restored, journal);
    };
    auto [restored, after] = co_await runOnWorker(change);
    if (restored) announceSwap(places);
    // Done for a refused rollback too, so that the copies follow whatever state the journal is
    // left in.
    co_await publishCopies(sdk.id, after);
    if (!restored) co_return false;
    Logger::error(LogTag::sdkManager, "Rolled back " + sdk.id + " to its previous bundle",
                  reason + "; ETag " + failedEtag.value_or("(none)") + " is blocked");
    co_return true;
}

// Cleans up at start: first the asset directory, then, journal by journal, it finishes the
// recorded change, sweeps the internal directory and writes the copies again. Each SDK's turn is
// held for its part, so an update started at the same time waits.
Task<void> SdkManager::removeInterruptedInstalls() {
    try {
        const fs::path root = m_storage.rootPath();
        auto sweep = [directory = m_storage.namespaceDir(StorageNamespace::staticSdkAssets)] {
            return removeInterruptedInstallsNow(directory);
        };
        std::size_t removed = co_await runOnWorker(sweep);
        // Each journal: its interrupted change finished, its leftovers removed.
        auto journals = [root] {
            std::vector<std::string> ids;
            std::error_code error;
            // With error codes, a missing "sdk-state" directory gives an empty list and does not
            // raise. The ids are gathered before any change is finished, so that journals are not
            // rewritten in a directory still being walked.
            for (fs::directory_iterator it(root / "sdk-state", error), end; !error && it != end; it.increment(error))
                if (it->path().extension() == ".json") ids.push_back(decodeHex(it->path().stem().string()));
            return ids;
        };
        for (const std::string& id : co_await runOnWorker(journals)) {
            auto turn = co_await takeTurn(id);
            auto finish = [root, id] {
                const fs::path path = journalPath(root, id);
                std::optional<SdkJournal> journal;
                try {
                    journal = readJournalNow(path);
                } catch (const std::exception&) {
                    // A damaged journal is made again when its SDK is next checked.
                }
                // The name is joined to the root below: an empty one would mean
                // "static-sdk-assets" itself, ".." its parent, and a slash another level. Such a
                // journal is passed over, with nothing removed and no copies written.
                if (!journal || journal->directory.empty() || journal->directory.starts_with(".") ||
                    journal->directory.find('/') != std::string::npos)
                    return std::tuple(std::size_t{0}, false, std::optional<SdkJournal>());
                // No descriptor is at hand here, so the places come from the directory name the
                // journal keeps.
                const BundlePlaces places{.live = root / "static-sdk-assets" / journal->directory,
                                          .internal = root / "sdk-bundles" / journal->directory,
                                          .journal = path};
                // Noted before finishOperationNow works on the journal, as the operation may be
                // gone from it afterwards.
                const bool changed = journal->operation.has_value();
                finishOperationNow(places, *journal);
                // Swept only after the change is finished, so that a staging directory the change
                // still needed is not removed as a leftover.
                return std::tuple(sweepInternalNow(places, *journal), changed, journal);
            };
            const auto [leftovers, changed, journal] = co_await runOnWorker(finish);
            removed += leftovers;
            if (!journal) continue;
            if (changed) {
                Logger::warn(LogTag::sdkManager, "Finished the interrupted change of the bundles of " + id);
                if (m_swapListener) m_swapListener(root / "static-sdk-assets" / journal->directory);
            }
            // A kill may also have come after the journal's last step, before its copies.
            co_await publishCopies(id, *journal);
        }
        if (removed > 0)
            Logger::warn(LogTag::sdkManager,
                         "Removed " + std::to_string(removed) + " leftovers of interrupted SDK downloads or installs");
    } catch (const std::exception& error) {
        Logger::error(LogTag::sdkManager, "Could not remove leftovers of interrupted installs", error);
    }
}

// Looks for the main file alone: it sends no request, takes no turn and does not read the journal.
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
    // One SDK after another, and in the background, so an SDK whose page is shown gets its new
    // bundle staged and not swapped. A failed update becomes a status inside ensure, so the next
    // SDK still gets its turn.
    for (auto& sdk : sdks) co_await ensure(std::move(sdk), /*foreground=*/false);
}

// Absent means the web view already loaded this bundle or there is none. Any other text is the
// identity to hand to noteBundleLoaded once the bundle is loaded.
Task<std::optional<std::string>> SdkManager::bundleNotYetLoaded(SdkDescriptor sdk) {
    try {
        // Done before the first wait, so that a background update ending meanwhile stages its
        // bundle and does not replace files about to be shown.
        m_shown.insert(sdk.id);
        if (unusableLocation(sdk, m_storage.rootPath())) co_return std::nullopt;
        const BundlePlaces places = BundlePlaces::of(sdk, m_storage.rootPath());
        auto turn = co_await takeTurn(sdk.id);
        const SdkJournal journal = co_await currentJournal(sdk, places, false);
        auto identify = [live = places.live] { return directoryIdentity(live); };
        std::optional<std::string> identity = co_await runOnWorker(identify);
        // With nothing recorded yet, `loadedBundle` is absent and differs from any identity, so a
        // first load is reported too.
        if (identity && identity != journal.loadedBundle) co_return identity;
        co_return std::nullopt;
    } catch (const std::exception& error) {
        Logger::error(LogTag::sdkManager, "Could not tell which bundle of " + sdk.id + " the web view loaded", error);
    }
    co_return std::string();  // unknown: the caches are emptied, nothing is recorded
}

// Stores the identity the caller was given and does not look at the directory again: if a swap
// came in between, the stored one no longer matches and the next bundleNotYetLoaded reports the
// new bundle.
Task<void> SdkManager::noteBundleLoaded(SdkDescriptor sdk, std::string identity) {
    try {
        if (identity.empty()) co_return;
        const BundlePlaces places = BundlePlaces::of(sdk, m_storage.rootPath());
        auto turn = co_await takeTurn(sdk.id);
        // Read anew under the turn, so that saving keeps what other methods wrote since the
        // identity was handed out.
        SdkJournal journal = co_await currentJournal(sdk, places, false);
        journal.loadedBundle = std::move(identity);
        co_await saveJournal(places, journal);
    } catch (const std::exception& error) {
        Logger::error(LogTag::sdkManager, "Could not record the bundle of " + sdk.id + " the web view loaded", error);
    }
}

}  // namespace brevina
