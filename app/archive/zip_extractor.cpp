#include "app/archive/zip_extractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <vector>

#include "app/runtime/file_descriptor.h"
#include "app/runtime/file_io.h"
#include "app/runtime/worker.h"

namespace brevina {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw ZipExtractError(what + ": " + std::strerror(error));
}

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

struct EntryCloser {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using EntryReader = std::unique_ptr<zip_file_t, EntryCloser>;

Archive openArchive(const fs::path& path) {
    int code = 0;
    zip_t* raw = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!raw) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        std::string text = "Cannot open ZIP archive " + path.string() + ": " + zip_error_strerror(&error);
        zip_error_fini(&error);
        throw ZipExtractError(text);
    }
    return Archive(raw);
}

enum class EntryKind { file, directory };

// Where an entry may go, from its name: the "/"-separated path below the
// destination with "." and empty segments removed and ".." resolved.
struct EntryPlan {
    enum class Verdict { write, skipAbsolute, skipClimbing, skipSymlink, nothingToWrite } verdict;
    std::string relativePath;
    EntryKind kind = EntryKind::file;
};

bool isSymlinkEntry(zip_t* archive, zip_uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return false;
    return system == ZIP_OPSYS_UNIX && ((attributes >> 16) & S_IFMT) == S_IFLNK;
}

EntryPlan planEntry(std::string_view name, bool symlink) {
    if (symlink) return {EntryPlan::Verdict::skipSymlink, {}};
    if (name.starts_with('/')) return {EntryPlan::Verdict::skipAbsolute, {}};

    const EntryKind kind = name.ends_with('/') ? EntryKind::directory : EntryKind::file;
    std::vector<std::string_view> segments;
    while (!name.empty()) {
        const auto slash = name.find('/');
        const std::string_view segment = name.substr(0, slash);
        if (segment == "..") {
            if (segments.empty()) return {EntryPlan::Verdict::skipClimbing, {}};
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        if (slash == std::string_view::npos) break;
        name.remove_prefix(slash + 1);
    }
    // A name such as "./" or "a/.." is the destination itself.
    if (segments.empty()) return {EntryPlan::Verdict::nothingToWrite, {}};

    std::string path;
    for (const auto& segment : segments) {
        if (!path.empty()) path += '/';
        path += segment;
    }
    return {EntryPlan::Verdict::write, std::move(path), kind};
}

// Creates directories below the destination, remembering those that exist.
class DirectoryMaker {
public:
    explicit DirectoryMaker(fs::path root) : m_root(std::move(root)) {}

    void ensure(std::string_view relative) {
        if (relative.empty() || m_known.contains(std::string(relative))) return;
        const auto slash = relative.rfind('/');
        if (slash != std::string_view::npos) ensure(relative.substr(0, slash));
        const fs::path path = m_root / relative;
        if (::mkdir(path.c_str(), 0755) != 0) {
            const int error = errno;
            struct stat info {};
            if (error != EEXIST || ::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
                throwErrno(error == EEXIST ? ENOTDIR : error, "Cannot create directory " + path.string());
        }
        m_known.emplace(relative);
    }

private:
    fs::path m_root;
    std::unordered_set<std::string> m_known;
};

std::string_view parentOf(std::string_view relative) {
    const auto slash = relative.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : relative.substr(0, slash);
}

void writeAll(int fd, const char* data, std::size_t size, const fs::path& path) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno, "Cannot write " + path.string());
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Streams one entry to its target, never leaving a partial file: a new file
// is written in place and removed when the write fails; a file that is there
// already (or a link, which is never followed) is replaced through a
// temporary file renamed over it, so a failure (a full disk, a damaged entry)
// leaves it whole.
std::uint64_t writeEntry(zip_t* archive, zip_uint64_t index, const fs::path& target, std::vector<char>& buffer,
                         std::uint64_t budget) {
    EntryReader reader(zip_fopen_index(archive, index, 0));
    if (!reader)
        throw ZipExtractError("Cannot read entry " + target.filename().string() + ": " + zip_strerror(archive));

    std::uint64_t total = 0;
    auto copy = [&](int fd) {
        for (;;) {
            const zip_int64_t count = zip_fread(reader.get(), buffer.data(), buffer.size());
            if (count < 0)
                throw ZipExtractError("Damaged entry " + target.string() + ": " + zip_file_strerror(reader.get()));
            if (count == 0) break;
            if (static_cast<std::uint64_t>(count) > budget - total)
                throw ZipExtractError("The archive unpacks to more than its limit allows (at " + target.string() + ")");
            writeAll(fd, buffer.data(), static_cast<std::size_t>(count), target);
            total += static_cast<std::uint64_t>(count);
        }
    };

    FileDescriptor file(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() >= 0) {
        try {
            copy(file.get());
            if (const int error = file.close()) throwErrno(error, "Cannot close " + target.string());
        } catch (...) {
            ::unlink(target.c_str());
            throw;
        }
        return total;
    }
    if (errno != EEXIST) throwErrno(errno, "Cannot create " + target.string());
    try {
        // Bundles are made durable as a whole by whoever installs them, not file by file.
        replaceFileNow(target, copy, {.durable = false, .mode = 0644});
    } catch (const std::system_error& error) {
        throw ZipExtractError(error.what());
    }
    return total;
}

}  // namespace

ZipExtractResult extractZipArchiveNow(const fs::path& archivePath, const fs::path& destinationDir,
                                      const ZipExtractOptions& options) {
    Archive archive = openArchive(archivePath);
    fs::create_directories(destinationDir);
    DirectoryMaker directories(destinationDir);
    std::vector<char> buffer(std::max<std::size_t>(options.chunkSize, 4096));

    ZipExtractResult result;
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    if (options.maxEntries > 0 && count > static_cast<zip_int64_t>(options.maxEntries))
        throw ZipExtractError("The archive has " + std::to_string(count) + " entries; at most " +
                              std::to_string(options.maxEntries) + " are unpacked");
    std::uint64_t budget = options.maxTotalBytes > 0 ? options.maxTotalBytes : UINT64_MAX;
    if (options.maxRatio > 0) {
        std::error_code ignored;
        const std::uint64_t archiveSize = fs::file_size(archivePath, ignored);
        if (!ignored && archiveSize <= budget / options.maxRatio) budget = archiveSize * options.maxRatio;
    }
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* name = zip_get_name(archive.get(), index, ZIP_FL_ENC_GUESS);
        if (!name) throw ZipExtractError(std::string("Damaged archive: ") + zip_strerror(archive.get()));

        EntryPlan plan = planEntry(name, isSymlinkEntry(archive.get(), index));
        switch (plan.verdict) {
            case EntryPlan::Verdict::skipAbsolute: ++result.skippedAbsolute; continue;
            case EntryPlan::Verdict::skipClimbing: ++result.skippedClimbing; continue;
            case EntryPlan::Verdict::skipSymlink: ++result.skippedSymlinks; continue;
            case EntryPlan::Verdict::nothingToWrite: continue;
            case EntryPlan::Verdict::write: break;
        }
        if (plan.kind == EntryKind::directory) {
            directories.ensure(plan.relativePath);
            ++result.directoriesCreated;
            continue;
        }
        directories.ensure(parentOf(plan.relativePath));
        result.bytesWritten +=
            writeEntry(archive.get(), index, destinationDir / plan.relativePath, buffer, budget - result.bytesWritten);
        ++result.filesWritten;
    }
    return result;
}

Task<ZipExtractResult> extractZipArchive(fs::path archivePath, fs::path destinationDir, ZipExtractOptions options) {
    auto work = [archivePath = std::move(archivePath), destinationDir = std::move(destinationDir), options] {
        return extractZipArchiveNow(archivePath, destinationDir, options);
    };
    co_return co_await runOnWorker(work);
}

}  // namespace brevina
