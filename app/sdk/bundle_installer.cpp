#include "app/sdk/bundle_installer.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/runtime/worker.h"

namespace brevina {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// A fresh, empty directory next to `sibling`, hidden from listings by its dot.
fs::path makeDirectoryBeside(const fs::path& sibling, const char* purpose) {
    std::string pattern = (sibling.parent_path() / ("." + sibling.filename().string() + "." + purpose + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throwErrno(errno, "Cannot create a directory beside " + sibling.string());
    return pattern;
}

void removeQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

bool isFile(const fs::path& path) {
    std::error_code ignored;
    return fs::is_regular_file(path, ignored);
}

// Gives `a` the content of `b` and `b` that of `a`, both existing directories:
// in one step where the file system can exchange two names, else through a
// third name (a crash in between leaves both copies on disk).
void exchangeDirectories(const fs::path& a, const fs::path& b) {
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0) return;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        throwErrno(errno, "Cannot exchange " + a.string() + " and " + b.string());

    const fs::path aside = makeDirectoryBeside(b, "swap");
    if (::rename(b.c_str(), aside.c_str()) != 0) {
        const int error = errno;
        removeQuietly(aside);
        throwErrno(error, "Cannot move " + b.string() + " aside");
    }
    if (::rename(a.c_str(), b.c_str()) != 0) {
        const int error = errno;
        ::rename(aside.c_str(), b.c_str());
        throwErrno(error, "Cannot move " + a.string() + " to " + b.string());
    }
    if (::rename(aside.c_str(), a.c_str()) != 0) throwErrno(errno, "Cannot move " + b.string() + " to " + a.string());
}

// Puts `staged` in the place of `target`. The replaced copy becomes the
// previous bundle (the one kept before is deleted); true when it was kept.
bool swapIn(const fs::path& staged, const fs::path& target) {
    if (::rename(staged.c_str(), target.c_str()) == 0) return false;  // no previous copy (or an empty one)
    if (errno != EEXIST && errno != ENOTEMPTY) throwErrno(errno, "Cannot move the new bundle to " + target.string());

    exchangeDirectories(staged, target);  // `staged` now holds the replaced copy
    const fs::path previous = previousBundleDirectory(target);
    removeQuietly(previous);
    if (::rename(staged.c_str(), previous.c_str()) == 0) return true;
    removeQuietly(staged);
    return false;
}

}  // namespace

std::size_t removeInterruptedInstallsNow(const fs::path& assetsDirectory) {
    std::size_t removed = 0;
    std::error_code error;
    for (fs::directory_iterator it(assetsDirectory, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(".")) continue;
        // ".<name>.<purpose>-XXXXXX", the names makeDirectoryBeside and the download file take.
        const auto dash = name.rfind('-');
        if (dash == std::string::npos || name.size() - dash != 7) continue;
        const auto dot = name.rfind('.', dash);
        if (dot == std::string::npos) continue;
        const std::string purpose = name.substr(dot + 1, dash - dot - 1);
        if (purpose != "download" && purpose != "staging" && purpose != "swap" && purpose != "old") continue;
        removeQuietly(it->path());
        ++removed;
    }
    return removed;
}

fs::path previousBundleDirectory(const fs::path& sdkDirectory) {
    return sdkDirectory.parent_path() / ("." + sdkDirectory.filename().string() + ".previous");
}

Task<BundleInstall> installBundle(fs::path archive, fs::path sdkDirectory, fs::path mainFile) {
    auto work = [archive = std::move(archive), sdkDirectory = std::move(sdkDirectory), mainFile = std::move(mainFile)] {
        fs::create_directories(sdkDirectory.parent_path());
        const fs::path staging = makeDirectoryBeside(sdkDirectory, "staging");
        try {
            BundleInstall install{.extracted = extractZipArchiveNow(archive, staging)};
            if (!isFile(staging / mainFile))
                throw std::runtime_error("The archive has no main file " + mainFile.generic_string());
            install.previousKept = swapIn(staging, sdkDirectory);
            return install;
        } catch (...) {
            removeQuietly(staging);
            throw;
        }
    };
    co_return co_await runOnWorker(work);
}

Task<bool> restorePreviousBundle(fs::path sdkDirectory, fs::path mainFile) {
    auto work = [sdkDirectory = std::move(sdkDirectory), mainFile = std::move(mainFile)] {
        const fs::path previous = previousBundleDirectory(sdkDirectory);
        if (!isFile(previous / mainFile)) return false;
        std::error_code ignored;
        if (!fs::exists(sdkDirectory, ignored)) {
            if (::rename(previous.c_str(), sdkDirectory.c_str()) != 0)
                throwErrno(errno, "Cannot restore the previous bundle to " + sdkDirectory.string());
            return true;
        }
        exchangeDirectories(previous, sdkDirectory);
        removeQuietly(previous);  // now holds the bundle that was rolled back
        return true;
    };
    co_return co_await runOnWorker(work);
}

}  // namespace brevina
