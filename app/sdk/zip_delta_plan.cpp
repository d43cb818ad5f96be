/*
 * Parses a ZIP archive's end record and central directory, then splits a new archive into ranges
 * to copy from a kept one and ranges to fetch. findEndRecord locates the directory, readZipLayout
 * turns it into entries, and planZipDelta compares two such layouts. recordSpans serves both
 * stages: it validates a layout while it is read and supplies the ordered record extents while
 * planning. Damaged or unsupported input ends in ZipLayoutError, so no partial layout is returned.
 */
#include "app/sdk/zip_delta_plan.h"

#include <algorithm>
#include <map>
#include <numeric>

namespace brevina {

namespace {

constexpr std::uint32_t endSignature = 0x06054b50;
constexpr std::uint32_t directorySignature = 0x02014b50;
constexpr std::size_t endRecordSize = 22;
constexpr std::size_t directoryHeaderSize = 46;

// Reads little-endian, so the bytes 50 4b give 0x4b50. The unsigned char casts keep bytes from
// 0x80 up from sign-extending into the result. Nothing here checks bounds; callers must have made
// sure that the bytes exist.
std::uint16_t read16(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

std::uint32_t read32(std::string_view bytes, std::size_t at) {
    return static_cast<std::uint32_t>(read16(bytes, at)) | (static_cast<std::uint32_t>(read16(bytes, at + 2)) << 16);
}

// Each record's extent: from its offset to the next record's, the last one to
// the directory. Offsets must be distinct and inside the part before it.
std::vector<std::pair<const ZipDirectoryEntry*, ByteSpan>> recordSpans(const ZipLayout& layout) {
    // The pointers refer into layout.entries, so the result is usable only while that layout lives
    // and its vector is unchanged. Sorting is needed because the directory may list entries in
    // another order than their records.
    std::vector<const ZipDirectoryEntry*> order;
    order.reserve(layout.entries.size());
    for (const auto& entry : layout.entries) order.push_back(&entry);
    std::sort(order.begin(), order.end(),
              [](const auto* a, const auto* b) { return a->localOffset < b->localOffset; });
    std::vector<std::pair<const ZipDirectoryEntry*, ByteSpan>> spans;
    spans.reserve(order.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        const std::uint64_t start = order[i]->localOffset;
        const std::uint64_t end = i + 1 < order.size() ? order[i + 1]->localOffset : layout.end.directoryOffset;
        if (end <= start) throw ZipLayoutError("Two entries share a local header offset");
        // This is a lower bound: 30 bytes of fixed local header, the name and the data. An extra
        // field or data descriptor may make the record longer. With a 5-byte name and 100 bytes of
        // data, a span of 134 is refused and 135 passes.
        if (end - start < 30 + order[i]->name.size() + order[i]->compressedSize)
            throw ZipLayoutError("An entry's data overlaps the next record");
        spans.emplace_back(order[i], ByteSpan{start, end - start});
    }
    return spans;
}

// Joins only with the last span, so callers must add spans in ascending order. Adding {0, 100} and
// then {100, 50} leaves one span, {0, 150}.
void addFetch(std::vector<ByteSpan>& fetches, ByteSpan span) {
    if (span.length == 0) return;
    if (!fetches.empty() && fetches.back().offset + fetches.back().length == span.offset)
        fetches.back().length += span.length;
    else
        fetches.push_back(span);
}

// localOffset is left out on purpose, since an unchanged record may sit elsewhere in the new
// archive.
bool sameEntry(const ZipDirectoryEntry& a, const ZipDirectoryEntry& b) {
    return a.name == b.name && a.crc32 == b.crc32 && a.compressedSize == b.compressedSize &&
           a.uncompressedSize == b.uncompressedSize && a.method == b.method && a.flags == b.flags &&
           a.versionNeeded == b.versionNeeded && a.modTime == b.modTime && a.modDate == b.modDate;
}

}  // namespace

ZipEndRecord findEndRecord(std::string_view tail, std::uint64_t archiveSize) {
    if (tail.size() < endRecordSize || tail.size() > archiveSize) throw ZipLayoutError("No end of central directory");
    // The end record is followed only by its comment; search back from the end.
    for (std::size_t at = tail.size() - endRecordSize + 1; at-- > 0;) {
        if (read32(tail, at) != endSignature) continue;
        // The signature's bytes can also occur inside the comment, so a hit counts only if its own
        // comment length reaches exactly to the end of the tail.
        if (at + endRecordSize + read16(tail, at + 20) != tail.size()) continue;
        const std::uint16_t disk = read16(tail, at + 4);
        const std::uint16_t directoryDisk = read16(tail, at + 6);
        const std::uint16_t entriesHere = read16(tail, at + 8);
        const std::uint16_t entries = read16(tail, at + 10);
        const std::uint32_t size = read32(tail, at + 12);
        const std::uint32_t offset = read32(tail, at + 16);
        // These all-ones values are ZIP64's markers for a number stored elsewhere, so they must
        // not be used as real counts or offsets.
        if (entries == 0xFFFF || size == 0xFFFFFFFF || offset == 0xFFFFFFFF)
            throw ZipLayoutError("ZIP64 archives are not read in parts");
        if (disk != 0 || directoryDisk != 0 || entriesHere != entries)
            throw ZipLayoutError("Archives split over several disks are not read in parts");
        // Turns the position in the tail into one in the archive: with 1000 bytes, a tail of 100
        // and a hit at 78, the end record begins at 978. A directory at 900 must then be 78 bytes
        // long.
        const std::uint64_t endAt = archiveSize - tail.size() + at;
        if (static_cast<std::uint64_t>(offset) + size != endAt)
            throw ZipLayoutError("The central directory does not end where the end record begins");
        return ZipEndRecord{offset, size, entries};
    }
    throw ZipLayoutError("No end of central directory");
}

ZipLayout readZipLayout(std::string_view directory, const ZipEndRecord& end, std::uint64_t archiveSize) {
    if (directory.size() != end.directorySize) throw ZipLayoutError("The central directory has the wrong size");
    ZipLayout layout{archiveSize, end, {}};
    layout.entries.reserve(static_cast<std::size_t>(end.entryCount));
    std::size_t at = 0;
    for (std::uint64_t i = 0; i < end.entryCount; ++i) {
        // The fixed 46 bytes must be present before any field is read, as the reads below rely on
        // this check.
        if (at + directoryHeaderSize > directory.size() || read32(directory, at) != directorySignature)
            throw ZipLayoutError("A central directory entry is damaged");
        ZipDirectoryEntry entry;
        entry.versionNeeded = read16(directory, at + 6);
        entry.flags = read16(directory, at + 8);
        entry.method = read16(directory, at + 10);
        entry.modTime = read16(directory, at + 12);
        entry.modDate = read16(directory, at + 14);
        entry.crc32 = read32(directory, at + 16);
        entry.compressedSize = read32(directory, at + 20);
        entry.uncompressedSize = read32(directory, at + 24);
        const std::size_t nameLength = read16(directory, at + 28);
        const std::size_t extraLength = read16(directory, at + 30);
        const std::size_t commentLength = read16(directory, at + 32);
        entry.localOffset = read32(directory, at + 42);
        if (entry.compressedSize == 0xFFFFFFFF || entry.uncompressedSize == 0xFFFFFFFF ||
            entry.localOffset == 0xFFFFFFFF)
            throw ZipLayoutError("ZIP64 entries are not read in parts");
        // Name, extra field and comment follow the fixed header; a name of 5, an extra field of 4
        // and no comment put the next header 55 bytes on.
        const std::size_t next = at + directoryHeaderSize + nameLength + extraLength + commentLength;
        if (next > directory.size()) throw ZipLayoutError("A central directory entry is damaged");
        entry.name.assign(directory.substr(at + directoryHeaderSize, nameLength));
        if (entry.localOffset >= end.directoryOffset) throw ZipLayoutError("An entry lies outside the archive");
        layout.entries.push_back(std::move(entry));
        at = next;
    }
    // Bytes left over mean that the entry count and the directory's size disagree.
    if (at != directory.size()) throw ZipLayoutError("The central directory has bytes after its last entry");
    recordSpans(layout);  // checks that the records fit
    return layout;
}

ZipLayout readZipLayout(std::string_view archive) {
    // 65557 is the 22-byte end record plus the longest comment a 16-bit length can give, 65535. A
    // shorter archive is searched whole.
    const ZipEndRecord end = findEndRecord(archive.substr(archive.size() - std::min<std::size_t>(archive.size(), 65557)),
                                           archive.size());
    // findEndRecord has already shown that this range ends where the end record begins, so it lies
    // inside the archive.
    return readZipLayout(archive.substr(end.directoryOffset, end.directorySize), end, archive.size());
}

std::uint64_t DeltaPlan::copiedBytes() const {
    // The 64-bit start value sets the type of the sum; a plain 0 would add up in int.
    return std::accumulate(copies.begin(), copies.end(), std::uint64_t{0},
                           [](std::uint64_t sum, const EntryCopy& c) { return sum + c.length; });
}

std::uint64_t DeltaPlan::fetchedBytes() const {
    return std::accumulate(fetches.begin(), fetches.end(), std::uint64_t{0},
                           [](std::uint64_t sum, const ByteSpan& s) { return sum + s.length; });
}

DeltaPlan planZipDelta(const ZipLayout& kept, const ZipLayout& incoming) {
    // The keys are views of names in `kept`, which must outlive the map. If a name occurs twice,
    // emplace keeps the record with the lower offset.
    std::map<std::string_view, std::pair<const ZipDirectoryEntry*, ByteSpan>> keptByName;
    for (const auto& [entry, span] : recordSpans(kept)) keptByName.emplace(entry->name, std::pair(entry, span));

    DeltaPlan plan;
    // Suppose records A, B and C start at 0, 100 and 150, with the directory at 200. If only A
    // matches, it is copied and B and C become the single fetch {100, 100}. If only B matches, the
    // fetches are {0, 100} and {150, 50}.
    std::uint64_t position = 0;  // everything before it is planned
    for (const auto& [entry, span] : recordSpans(incoming)) {
        addFetch(plan.fetches, ByteSpan{position, span.offset - position});  // bytes before the first record
        const auto match = keptByName.find(entry->name);
        if (match != keptByName.end() && sameEntry(*match->second.first, *entry) &&
            match->second.second.length == span.length)
            plan.copies.push_back(EntryCopy{entry->name, match->second.second.offset, span.offset, span.length,
                                            match->second.first->compressedSize});
        else
            addFetch(plan.fetches, span);
        position = span.offset + span.length;
    }
    // Record spans run up to the directory, so this adds something only when the archive has no
    // entries.
    addFetch(plan.fetches, ByteSpan{position, incoming.end.directoryOffset - position});
    return plan;
}

}  // namespace brevina
