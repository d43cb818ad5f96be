// ZipBuilder: writes ZIP archives with libzip for tests and benchmarks,
// including entries no careful archiver would make (absolute names, ".."
// names, symbolic links).
#pragma once

#include <sys/stat.h>
#include <zip.h>

#include <ctime>
#include <deque>
#include <optional>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace brevina::test {

class ZipBuilder {
public:
    enum class Compression { deflate, store };

    ZipBuilder& file(std::string name, std::string content, Compression compression = Compression::deflate) {
        m_entries.push_back({std::move(name), std::move(content), Kind::file, compression});
        return *this;
    }
    ZipBuilder& directory(std::string name) {
        m_entries.push_back({std::move(name), {}, Kind::directory, Compression::store});
        return *this;
    }
    ZipBuilder& symlink(std::string name, std::string target) {
        m_entries.push_back({std::move(name), std::move(target), Kind::symlink, Compression::store});
        return *this;
    }

    // Every entry gets this modification time (else libzip takes the current
    // time), so that two archives with the same entries match entry by entry.
    ZipBuilder& modifiedAt(time_t when) {
        m_modified = when;
        return *this;
    }

    // Writes the archive to `path`, replacing any file there.
    void writeTo(const std::filesystem::path& path) const {
        int code = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
        if (!archive) throw std::runtime_error("zip_open failed with code " + std::to_string(code));
        for (const auto& entry : m_entries) {
            const zip_int64_t index = add(archive, entry);
            if (m_modified) zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), *m_modified, 0);
        }
        if (zip_close(archive) != 0) {
            std::string text = zip_strerror(archive);
            zip_discard(archive);
            throw std::runtime_error("zip_close: " + text);
        }
    }

private:
    enum class Kind { file, directory, symlink };
    struct Entry {
        std::string name;
        std::string content;
        Kind kind;
        Compression compression;
    };

    static zip_int64_t add(zip_t* archive, const Entry& entry) {
        zip_int64_t index;
        if (entry.kind == Kind::directory) {
            index = zip_dir_add(archive, entry.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // libzip reads the buffer at zip_close; the entries outlive that.
            zip_source_t* source = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
            index = source ? zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
            if (index < 0 && source) zip_source_free(source);
        }
        if (index < 0) throw std::runtime_error("Cannot add " + entry.name + ": " + zip_strerror(archive));
        const auto i = static_cast<zip_uint64_t>(index);
        if (entry.kind == Kind::symlink)
            zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, (S_IFLNK | 0777u) << 16);
        if (entry.kind == Kind::file)
            zip_set_file_compression(archive, i, entry.compression == Compression::store ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                     0);
        return index;
    }

    std::deque<Entry> m_entries;
    std::optional<time_t> m_modified;
};

}  // namespace brevina::test
