/*
 * Carries an SDK's bundle changes through as a chain of journaled steps. Recording an install or a
 * rollback stores an operation in the journal; runInstall and runRollback then walk its steps in
 * order, each `if` handing over to the next by setting the step and saving it. finishOperationNow
 * enters the same chain at whatever step the journal holds, so first runs and resumed ones share
 * their code. The incoming directory's inode, taken before any move, lets a repeated step see that
 * its swap is done.
 */
#include "app/sdk/bundle_changes.h"

#include <algorithm>
#include <system_error>

#include "app/sdk/bundle_moves.h"
#include "app/sdk/kill_points.h"

namespace brevina {

namespace fs = std::filesystem;

namespace {

// Step names as the journal stores them.
constexpr const char* stepWaiting = "waiting";
constexpr const char* stepDropKept = "drop-kept";
constexpr const char* stepSwap = "swap";
constexpr const char* stepKeepOld = "keep-old";
constexpr const char* stepDropFailed = "drop-failed";

bool isPresent(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored);
}

void save(const BundlePlaces& places, const SdkJournal& journal) { writeJournalNow(places.journal, journal); }

// Moves `directory` out of the way (one rename) and deletes it.
void discard(const BundlePlaces& places, const fs::path& directory, std::string_view moved, std::string_view halfWay) {
    // An absent directory either never existed or was renamed away by an earlier run, so a
    // repeated step simply goes on. Trash that a kill left half deleted is picked up by
    // sweepInternalNow.
    if (!isPresent(directory)) return;
    const fs::path trash = makeDirectoryIn(places.internal, "trash-");
    moveDirectory(directory, trash);
    passKillPoint(moved);
    removeTreeNow(trash, halfWay);
}

// Puts `incoming` (whose inode is `inode`) in place of the live bundle, unless it is there already.
// False when it is neither live nor at `from`: the change cannot go on.
bool swapInto(const BundlePlaces& places, const fs::path& from, const std::string& inode) {
    // With inode 10 live and 7 incoming, the first call finds 7 at `from` and exchanges the two. A
    // repeat finds 7 live and returns here, instead of swapping the old bundle back.
    if (directoryInode(places.live) == inode) return true;
    if (directoryInode(from) != inode) return false;
    // An exchange needs both names to exist, so a first install is a plain rename.
    if (isPresent(places.live)) {
        exchangeDirectories(from, places.live);
    } else {
        fs::create_directories(places.live.parent_path());
        moveDirectory(from, places.live);
    }
    return true;
}

void runInstall(const BundlePlaces& places, SdkJournal& journal) {
    JournalOperation& op = *journal.operation;
    const fs::path staging = places.internal / op.staging;
    if (op.step == stepWaiting) {
        // The bundle that sent READY last is kept whatever comes: when the
        // live one has not confirmed yet, it is the one that goes.
        op.replacesUnconfirmed = journal.probation && journal.kept && isPresent(places.kept());
        // The choice is saved with the operation because the swap step sets journal.probation for
        // the new bundle; working it out again after a kill would read that as the old bundle's
        // probation.
        op.step = op.replacesUnconfirmed ? stepSwap : stepDropKept;
        save(places, journal);
        passKillPoint("install.recorded");
    }
    if (op.step == stepDropKept) {
        // The kept name must be free before the keep-old step renames the replaced bundle onto it,
        // as a rename onto a non-empty directory fails.
        discard(places, places.kept(), "install.kept-dropped", "install.deleting-kept");
        journal.kept.reset();
        op.step = stepSwap;
        save(places, journal);
    }
    if (op.step == stepSwap) {
        // With the bundle in neither place the operation is dropped and journal.live stays as it
        // was. The reset also ends the life of `op`, hence the return.
        if (!swapInto(places, staging, op.incomingIdentity)) {
            journal.operation.reset();
            save(places, journal);
            return;
        }
        passKillPoint("install.swapped");
        // `staging` now holds the bundle that was live, if there was one.
        if (!op.replacesUnconfirmed)
            journal.kept = isPresent(staging) ? std::optional(journal.live.value_or(BundleRecord{})) : std::nullopt;
        journal.live = op.bundle;
        // With no kept bundle, as after a first install, there is nothing to go back to, so the
        // new one gets no probation.
        journal.probation = journal.kept.has_value();
        journal.launched = false;
        // The highest version never drops here: installing 5 after 7 leaves 7, and runRollback
        // does not touch it.
        if (op.bundle.version)
            journal.highestVersion = std::max(journal.highestVersion.value_or(0), *op.bundle.version);
        op.step = stepKeepOld;
        save(places, journal);
    }
    if (op.step == stepKeepOld) {
        // Staging is missing here when no bundle was live before, or when a run before a kill
        // already moved or discarded the old one.
        if (isPresent(staging)) {
            if (op.replacesUnconfirmed)
                discard(places, staging, "", "");
            else
                moveDirectory(staging, places.kept());
        }
        passKillPoint("install.old-kept");
        journal.operation.reset();
        save(places, journal);
        passKillPoint("install.done");
        return;
    }
    if (journal.operation) {  // a step this program does not know
        journal.operation.reset();
        save(places, journal);
    }
}

void runRollback(const BundlePlaces& places, SdkJournal& journal) {
    JournalOperation& op = *journal.operation;
    if (op.step == stepSwap) {
        if (!swapInto(places, places.kept(), op.incomingIdentity)) {
            journal.operation.reset();
            save(places, journal);
            return;
        }
        passKillPoint("rollback.swapped");
        // The kept path now holds the failed bundle.
        journal.live = journal.kept;
        // The kept record is cleared in the same save that names drop-failed, so no record offers
        // the failed bundle for another rollback while it waits to be deleted.
        journal.kept.reset();
        journal.probation = false;
        journal.launched = false;
        op.step = stepDropFailed;
        save(places, journal);
    }
    if (op.step == stepDropFailed) {
        discard(places, places.kept(), "rollback.failed-dropped", "rollback.deleting-failed");
        journal.operation.reset();
        save(places, journal);
        passKillPoint("rollback.done");
        return;
    }
    if (journal.operation) {
        journal.operation.reset();
        save(places, journal);
    }
}

}  // namespace

BundlePlaces BundlePlaces::of(const SdkDescriptor& sdk, const fs::path& storageRoot) {
    return {.live = sdk.sdkDirectory(storageRoot),
            .internal = storageRoot / "sdk-bundles" / sdk.directoryName(),
            .journal = journalPath(storageRoot, sdk.id)};
}

void recordWaitingInstallNow(const BundlePlaces& places, SdkJournal& journal, const fs::path& staging,
                             BundleRecord incoming) {
    const std::optional<std::string> inode = directoryInode(staging);
    // Raises before anything is recorded, so the journal stays as it was.
    if (!inode) throw std::runtime_error("The staged bundle " + staging.string() + " is missing");
    const std::optional<JournalOperation> before = journal.operation;
    journal.operation = JournalOperation{.kind = JournalOperation::Kind::install,
                                         .step = stepWaiting,
                                         .bundle = std::move(incoming),
                                         .incomingIdentity = *inode,
                                         .staging = staging.filename().string()};
    save(places, journal);
    // The earlier staging directory goes only after the journal names the new one. In the other
    // order, a kill in between would leave the journal naming a deleted bundle; in this one it
    // leaves a directory that the sweep removes.
    if (before && before->kind == JournalOperation::Kind::install && before->staging != journal.operation->staging)
        removeTreeNow(places.internal / before->staging);
}

void installStagedNow(const BundlePlaces& places, SdkJournal& journal, const fs::path& staging, BundleRecord incoming) {
    passKillPoint("install.staged");
    recordWaitingInstallNow(places, journal, staging, std::move(incoming));
    runInstall(places, journal);
}

bool rollBackNow(const BundlePlaces& places, SdkJournal& journal) {
    if (!journal.probation) return false;
    const std::optional<std::string> keptInode = directoryInode(places.kept());
    // The record and the directory must both exist. If either is gone the probation ends in the
    // journal, so a second call returns at the check above.
    if (!journal.kept || !keptInode) {
        journal.probation = false;
        journal.launched = false;
        journal.kept.reset();
        save(places, journal);
        return false;
    }
    // The block and the operation go out in one save, so a rollback resumed after a kill has its
    // bundle blocked already.
    journal.block(journal.live.value_or(BundleRecord{}));
    journal.operation = JournalOperation{.kind = JournalOperation::Kind::rollback,
                                         .step = stepSwap,
                                         .bundle = journal.live.value_or(BundleRecord{}),
                                         .incomingIdentity = *keptInode};
    save(places, journal);
    passKillPoint("rollback.recorded");
    runRollback(places, journal);
    return true;
}

void finishOperationNow(const BundlePlaces& places, SdkJournal& journal) {
    if (!journal.operation) return;
    if (journal.operation->kind == JournalOperation::Kind::install)
        runInstall(places, journal);
    else
        runRollback(places, journal);
}

std::size_t sweepInternalNow(const BundlePlaces& places, const SdkJournal& journal) {
    const std::string waiting =
        journal.operation && journal.operation->kind == JournalOperation::Kind::install ? journal.operation->staging : "";
    std::size_t removed = 0;
    std::error_code error;
    for (fs::directory_iterator it(places.internal, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        // An install's staging directory is spared at whatever step it stands; during a rollback
        // every staging directory is a leftover. "kept" has none of these prefixes and stays.
        const bool leftover = name.starts_with("trash-") || name.starts_with("download-") ||
                              (name.starts_with("staging-") && name != waiting);
        if (!leftover) continue;
        removeTreeNow(it->path());
        ++removed;
    }
    return removed;
}

}  // namespace brevina
