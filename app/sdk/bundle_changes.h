// The changes of an SDK's directories, driven by its journal: an install of
// a staged bundle, a rollback to the kept one, and the finishing of either
// after a kill. Each step writes the journal before it moves anything, and
// checks on disk whether the move it names already happened (a directory's
// inode tells which of two swapped directories a name holds), so running a
// step again gives the same result: a start after a kill rolls the change
// forward from the step it reached, never from the beginning.
//
// Places: the live bundle is the SDK directory, which the file server serves;
// the kept bundle, staging, download and deleted directories live in the
// SDK's internal directory "<root>/sdk-bundles/<directory name>", which no
// route reaches.
//
// Everything here is synchronous, for a worker; one change of an SDK at a
// time (the manager serialises them).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/config/global_config.h"
#include "app/sdk/sdk_journal.h"

namespace brevina {

struct BundlePlaces {
    std::filesystem::path live;      // <root>/static-sdk-assets/<directory>
    std::filesystem::path internal;  // <root>/sdk-bundles/<directory>
    std::filesystem::path journal;   // <root>/sdk-state/<hex of the id>.json
    std::filesystem::path kept() const { return internal / "kept"; }

    static BundlePlaces of(const SdkDescriptor& sdk, const std::filesystem::path& storageRoot);
};

// Puts the whole bundle in `staging` (a directory inside places.internal) in
// place of the live one. The replaced bundle becomes the kept one (the kept
// one before is deleted), unless the live bundle was on probation with a kept
// bundle: then the kept one, which sent READY, stays and the replaced one is
// deleted. The new bundle is on probation when a bundle is kept. `journal`
// is updated (and written) as the steps go.
void installStagedNow(const BundlePlaces& places, SdkJournal& journal, const std::filesystem::path& staging,
                      BundleRecord incoming);

// Records a bundle staged while its SDK's page was on screen: it is swapped
// in by the next finishOperationNow (at the next start or the next boot).
// A bundle that waited before is deleted.
void recordWaitingInstallNow(const BundlePlaces& places, SdkJournal& journal, const std::filesystem::path& staging,
                             BundleRecord incoming);

// Puts the kept bundle back in place of the live one (on probation), blocks
// the live one's ETag and deletes it. False when there is nothing to roll
// back to (the probation then ends, as nothing can undo it).
bool rollBackNow(const BundlePlaces& places, SdkJournal& journal);

// Finishes the change the journal names, from the step it reached. A change
// whose bundle is gone (a staging directory deleted by hand) is dropped.
void finishOperationNow(const BundlePlaces& places, SdkJournal& journal);

// Deletes what no record names in the internal directory: deleted bundles
// ("trash-"), downloads, staging directories other than the waiting one.
// Returns how many.
std::size_t sweepInternalNow(const BundlePlaces& places, const SdkJournal& journal);

}  // namespace brevina
