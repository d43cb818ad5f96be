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

// Puts `staged` in the place of `target` in one step where the file system can
// exchange two names, else by moving the old copy aside first. The old copy
// is deleted afterwards.
void swapIn(const fs::path& staged, const fs::path& target) {
    if (::rename(staged.c_str(), target.c_str()) == 0) return;  // no previous copy (or an empty one)
    if (errno != EEXIST && errno != ENOTEMPTY) throwErrno(errno, "Cannot move the new bundle to " + target.string());

    if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        removeQuietly(staged);  // now holds the previous copy
        return;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        throwErrno(errno, "Cannot swap the new bundle into " + target.string());

    const fs::path aside = makeDirectoryBeside(target, "old");
    if (::rename(target.c_str(), aside.c_str()) != 0) {
        const int error = errno;
        removeQuietly(aside);
        throwErrno(error, "Cannot move the previous bundle aside");
    }
    if (::rename(staged.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::rename(aside.c_str(), target.c_str());
        throwErrno(error, "Cannot move the new bundle to " + target.string());
    }
    removeQuietly(aside);
}

}  // namespace

Task<ZipExtractResult> installBundle(fs::path archive, fs::path sdkDirectory, fs::path mainFile) {
    auto work = [archive = std::move(archive), sdkDirectory = std::move(sdkDirectory), mainFile = std::move(mainFile)] {
        fs::create_directories(sdkDirectory.parent_path());
        const fs::path staging = makeDirectoryBeside(sdkDirectory, "staging");
        try {
            ZipExtractResult result = extractZipArchiveNow(archive, staging);
            std::error_code ignored;
            if (!fs::is_regular_file(staging / mainFile, ignored))
                throw std::runtime_error("The archive has no main file " + mainFile.generic_string());
            swapIn(staging, sdkDirectory);
            return result;
        } catch (...) {
            removeQuietly(staging);
            throw;
        }
    };
    co_return co_await runOnWorker(work);
}

}  // namespace brevina
