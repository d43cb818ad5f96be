#include "app/sdk/bundle_installer.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/runtime/worker.h"
#include "app/sdk/bundle_moves.h"

namespace brevina {

namespace fs = std::filesystem;

std::size_t removeInterruptedInstallsNow(const fs::path& assetsDirectory) {
    std::size_t removed = 0;
    std::error_code error;
    for (fs::directory_iterator it(assetsDirectory, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(".")) continue;
        // ".<name>.<purpose>-XXXXXX", the names those versions gave them.
        const auto dash = name.rfind('-');
        if (dash == std::string::npos || name.size() - dash != 7) continue;
        const auto dot = name.rfind('.', dash);
        if (dot == std::string::npos) continue;
        const std::string purpose = name.substr(dot + 1, dash - dot - 1);
        if (purpose != "download" && purpose != "staging" && purpose != "swap" && purpose != "old") continue;
        removeTreeNow(it->path());
        ++removed;
    }
    return removed;
}

fs::path previousBundleDirectory(const fs::path& sdkDirectory) {
    return sdkDirectory.parent_path() / ("." + sdkDirectory.filename().string() + ".previous");
}

ZipExtractOptions sdkArchiveLimits(std::optional<std::uint64_t> signedSize) {
    // Far more than a course needs (bundles of 20,000 files and hundreds of
    // megabytes are fine), far less than a ZIP bomb (a deflate stream can
    // expand about a thousand times).
    ZipExtractOptions limits{.maxEntries = 200'000, .maxTotalBytes = 8ull << 30, .maxRatio = 400};
    if (signedSize) {
        // Each entry takes at least a local header (30 bytes) and a central
        // directory record (46 bytes) of the archive.
        constexpr std::uint64_t smallestEntry = 30 + 46;
        limits.maxEntries = static_cast<std::size_t>(
            std::min<std::uint64_t>(limits.maxEntries, *signedSize / smallestEntry + 1));
        if (*signedSize <= limits.maxTotalBytes / limits.maxRatio)
            limits.maxTotalBytes = std::max<std::uint64_t>(*signedSize * limits.maxRatio, 1);
    }
    return limits;
}

Task<StagedBundle> unpackToStaging(fs::path archive, fs::path internalDirectory, fs::path mainFile,
                                   std::optional<std::uint64_t> signedSize) {
    auto work = [archive = std::move(archive), internalDirectory = std::move(internalDirectory),
                 mainFile = std::move(mainFile), limits = sdkArchiveLimits(signedSize)] {
        const fs::path staging = makeDirectoryIn(internalDirectory, "staging-");
        try {
            StagedBundle staged{.extracted = extractZipArchiveNow(archive, staging, limits),
                                .directory = staging};
            std::error_code ignored;
            if (!fs::is_regular_file(staging / mainFile, ignored))
                throw std::runtime_error("The archive has no main file " + mainFile.generic_string());
            return staged;
        } catch (...) {
            removeTreeNow(staging);
            throw;
        }
    };
    co_return co_await runOnWorker(work);
}

}  // namespace brevina
