// Which bytes of a new ZIP archive must be fetched and which can be copied
// from an archive already on disk, decided from the two central directories
// alone. Pure: no files, no network.
//
// An archive is its entries' records (local header, name, extra field, data,
// data descriptor) one after another, then the central directory, then the
// end record. An entry's record runs from its local header offset to the next
// entry's (or to the directory). An entry of the new archive whose name,
// CRC-32, sizes, method, flags, version, time and date equal those of an entry
// of the kept archive, and whose record has the same length, is copied from
// the kept archive; every other byte before the directory is fetched. The
// result is checked as a whole afterwards (digest, CRC-32 at unpack), so a
// wrong guess costs a full download, never a wrong install.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brevina {

// A directory this reader cannot use: damaged, or ZIP64.
class ZipLayoutError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ZipEndRecord {
    std::uint64_t directoryOffset = 0;
    std::uint64_t directorySize = 0;
    std::uint64_t entryCount = 0;
};

struct ZipDirectoryEntry {
    std::string name;
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint16_t modTime = 0;
    std::uint16_t modDate = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t localOffset = 0;
};

struct ZipLayout {
    std::uint64_t archiveSize = 0;
    ZipEndRecord end;
    std::vector<ZipDirectoryEntry> entries;
};

// The end record found in `tail`, the last bytes of an archive of
// `archiveSize` bytes. Throws ZipLayoutError when there is none, or it
// describes a directory that does not fit the archive (or is ZIP64).
ZipEndRecord findEndRecord(std::string_view tail, std::uint64_t archiveSize);

// The entries of `directory`, the bytes of the central directory that `end`
// describes. Throws ZipLayoutError for a damaged directory, for entries whose
// records overlap or lie outside the part before the directory, and for ZIP64.
ZipLayout readZipLayout(std::string_view directory, const ZipEndRecord& end, std::uint64_t archiveSize);

// The end record and entries of a whole archive held in memory.
ZipLayout readZipLayout(std::string_view archive);

struct ByteSpan {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    friend bool operator==(const ByteSpan&, const ByteSpan&) = default;
};

struct EntryCopy {
    std::string name;
    std::uint64_t keptOffset = 0;  // the record in the kept archive
    std::uint64_t newOffset = 0;   // where it goes in the new one
    std::uint64_t length = 0;      // the whole record
    std::uint64_t keptCompressedSize = 0;
};

struct DeltaPlan {
    std::vector<EntryCopy> copies;
    // Parts of the new archive before its directory to fetch, adjacent ones joined.
    std::vector<ByteSpan> fetches;
    std::uint64_t copiedBytes() const;
    std::uint64_t fetchedBytes() const;
};

DeltaPlan planZipDelta(const ZipLayout& kept, const ZipLayout& incoming);

}  // namespace brevina
