/*
 * Packs a directory into a ZIP archive whose bytes do not depend on listing order, file times or
 * permissions. The tree is first listed, filtered and sorted in full, then counted, and only then
 * is the archive opened, so a refused entry or an empty tree stops the work before the writer
 * exists. The writer queues the entries and produces the file on commit; if an exception comes
 * first, its destructor abandons the changes. Source files must stay in place until the commit,
 * since their contents are read then.
 */
#include "tools/bundle/deterministic_zip.h"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/storage/utf8.h"
#include "tools/bundle/tool_error.h"

namespace brevina::bundle {

namespace fs = std::filesystem;

namespace {

// 1980-01-01 00:00:00 in MS-DOS form: date (years since 1980 << 9 | month << 5 | day), time 0.
constexpr zip_uint16_t fixedDosDate = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t fixedDosTime = 0;
// Fixed modes replace those on disk, so an executable file is packed as 0644 too.
constexpr mode_t fileMode = S_IFREG | 0644;
constexpr mode_t directoryMode = S_IFDIR | 0755;

struct Entry {
    std::string name;  // "/"-separated, relative; directories end with "/"
    fs::path source;
    bool isDirectory = false;
};

std::string describe(fs::file_type type) {
    switch (type) {
    case fs::file_type::symlink: return "a symbolic link";
    case fs::file_type::block: return "a block device";
    case fs::file_type::character: return "a character device";
    case fs::file_type::fifo: return "a named pipe";
    case fs::file_type::socket: return "a socket";
    default: return "not a regular file or directory";
    }
}

bool isInside(const fs::path& path, const fs::path& directory) {
    // The archive may not exist yet, hence weakly_canonical, while the directory must exist. For
    // the directory /a/b, /a/b/out.zip gives "out.zip" and is inside; /a/out.zip gives
    // "../out.zip" and is not. Comparing the whole first component keeps a name such as "..x"
    // inside.
    const fs::path relative = fs::weakly_canonical(path).lexically_relative(fs::canonical(directory));
    return !relative.empty() && *relative.begin() != "..";
}

// Every file and directory below `directory`, sorted by entry name; hidden
// ones, unless `includeHidden`, go to `leftOut` instead.
std::vector<Entry> listEntries(const fs::path& directory, bool includeHidden, std::vector<std::string>& leftOut) {
    std::vector<Entry> entries;
    for (auto it = fs::recursive_directory_iterator(directory); it != fs::recursive_directory_iterator(); ++it) {
        const fs::directory_entry& item = *it;
        if (!includeHidden && item.path().filename().string().starts_with(".")) {
            leftOut.push_back(item.path().lexically_relative(directory).generic_string());
            // Without this the walk would go on into a hidden directory such as .git and pack its
            // visible files. The directory is listed once in leftOut, its contents not at all.
            if (item.symlink_status().type() == fs::file_type::directory) it.disable_recursion_pending();
            continue;
        }
        // symlink_status looks at the link itself; status would follow it and report the type of
        // its target.
        const fs::file_type type = item.symlink_status().type();
        if (type != fs::file_type::regular && type != fs::file_type::directory)
            throw ToolError(item.path().string() + ": " + describe(type) + "; only regular files and directories are packed");
        std::string name = item.path().lexically_relative(directory).generic_string();
        if (!utf8::isValid(name)) throw ToolError(item.path().string() + ": the name is not UTF-8");
        const bool isDirectory = type == fs::file_type::directory;
        // The slash is added before sorting and so takes part in the order: "a.txt" comes before
        // "a/", and "a/" before "a/b", which puts a directory ahead of its contents.
        if (isDirectory) name += '/';
        entries.push_back({std::move(name), item.path(), isDirectory});
    }
    // Directory iteration has no guaranteed order, so the same tree could otherwise give different
    // archives. The comparison goes by bytes and ignores the locale.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return entries;
}

class ArchiveWriter {
public:
    explicit ArchiveWriter(const fs::path& path) : m_path(path) {
        int code = 0;
        m_archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        if (!m_archive) {
            zip_error_t error;
            // A failed open leaves no archive to ask for a message, so the text is made from the
            // code. It is copied into a string before zip_error_fini releases the error.
            zip_error_init_with_code(&error, code);
            const std::string text = zip_error_strerror(&error);
            zip_error_fini(&error);
            fail(text);
        }
    }
    ArchiveWriter(const ArchiveWriter&) = delete;
    ArchiveWriter& operator=(const ArchiveWriter&) = delete;
    ~ArchiveWriter() {
        // Not committed: libzip drops the changes and leaves the old file alone.
        if (m_archive) zip_discard(m_archive);
    }

    void add(const Entry& entry) {
        zip_int64_t index;
        if (entry.isDirectory) {
            index = zip_dir_add(m_archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // libzip reads the file when the archive is written, in chunks.
            zip_source_t* source = zip_source_file(m_archive, entry.source.c_str(), 0, -1);
            if (!source) failWithArchiveError(entry.source.string());
            index = zip_file_add(m_archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            // A successful zip_file_add takes over the source, but after a failure it still
            // belongs to the caller.
            if (index < 0) zip_source_free(source);
        }
        if (index < 0) failWithArchiveError(entry.source.string());
        const auto entryIndex = static_cast<zip_uint64_t>(index);
        const mode_t mode = entry.isDirectory ? directoryMode : fileMode;
        // The upper 16 bits of the external attributes hold the Unix mode: 0100644 is 0x81A4,
        // stored as 0x81A40000. Directories have no data, so no compression is set for them.
        if (zip_file_set_dostime(m_archive, entryIndex, fixedDosTime, fixedDosDate, 0) != 0 ||
            zip_file_set_external_attributes(m_archive, entryIndex, 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(mode) << 16) != 0 ||
            (!entry.isDirectory && zip_set_file_compression(m_archive, entryIndex, ZIP_CM_DEFLATE, 9) != 0))
            failWithArchiveError(entry.source.string());
    }

    // Writes the archive: libzip writes a temporary file beside it and renames
    // it over the old one only when everything has been written.
    void commit() {
        // When zip_close fails the archive stays open, so its error can still be read and the
        // destructor discards it. After success the handle is gone, and clearing the pointer keeps
        // the destructor from using it.
        if (zip_close(m_archive) != 0) failWithArchiveError(m_path.string());
        m_archive = nullptr;
    }

private:
    [[noreturn]] void fail(const std::string& text) const {
        throw ToolError(m_path.string() + ": cannot write the archive: " + text);
    }
    [[noreturn]] void failWithArchiveError(const std::string& subject) const {
        throw ToolError(subject + ": " + zip_strerror(m_archive));
    }

    fs::path m_path;
    zip_t* m_archive = nullptr;
};

}  // namespace

PackSummary packDirectory(const fs::path& directory, const fs::path& archive, bool includeHidden) {
    std::error_code error;
    if (!fs::is_directory(directory, error)) throw ToolError(directory.string() + ": no such directory");
    if (isInside(archive, directory))
        throw ToolError(archive.string() + ": the archive would lie inside the directory it packs");

    PackSummary summary;
    const std::vector<Entry> entries = listEntries(directory, includeHidden, summary.leftOut);
    std::sort(summary.leftOut.begin(), summary.leftOut.end());
    for (const Entry& entry : entries) {
        if (entry.isDirectory) {
            ++summary.directories;
        } else {
            ++summary.files;
            summary.bytes += fs::file_size(entry.source);
        }
    }
    // A tree of empty directories is refused as well. The test comes before the writer is created,
    // so an older archive at that path is kept.
    if (summary.files == 0) throw ToolError(directory.string() + ": holds no files to pack");

    ArchiveWriter writer(archive);
    for (const Entry& entry : entries) writer.add(entry);
    writer.commit();
    return summary;
}

}  // namespace brevina::bundle
