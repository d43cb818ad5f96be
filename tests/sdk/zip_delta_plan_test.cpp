// The delta plan between two archives' central directories: applied to the
// kept archive's bytes and the new archive's fetched parts, it must give the
// new archive byte for byte, fetching only the records that changed.
#include "app/sdk/zip_delta_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <map>
#include <string>
#include <vector>

using namespace brevina;

namespace {

// ZIP fields are little-endian, so the low byte goes first.
void put16(std::string& out, std::uint32_t value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}
// The low half goes first too: 0x04034b50 becomes 50 4b 03 04, the bytes "PK" 3 4.
void put32(std::string& out, std::uint32_t value) {
    put16(out, value & 0xFFFF);
    put16(out, value >> 16);
}

using Files = std::vector<std::pair<std::string, std::string>>;

// A stored (uncompressed) archive with fixed times, in the given order; a
// `prefix` before the first record stands for data some tools put there.
std::string storedZip(const Files& files, const std::string& prefix = "") {
    // Records and directory grow side by side, because each directory entry needs the offset of
    // its record.
    std::string records = prefix, directory;
    for (const auto& file : files) {
        const std::string& name = file.first;
        const std::string& content = file.second;
        // Any checksum of the content does here: the plan only compares them.
        const auto crc = static_cast<std::uint32_t>(std::hash<std::string>{}(content));
        // Taken before the header is appended, and counted from the start of the archive: after
        // "PREFIX" the first record is at 6.
        const auto offset = static_cast<std::uint32_t>(records.size());
        // These 26 bytes are the same in both headers. With its signature a local header has 30
        // bytes; a directory entry has 46 before its name. The content is stored, so both sizes
        // are equal.
        auto common = [&](std::string& out) {
            put16(out, 20), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0x21);
            put32(out, crc), put32(out, static_cast<std::uint32_t>(content.size()));
            put32(out, static_cast<std::uint32_t>(content.size()));
            put16(out, static_cast<std::uint32_t>(name.size())), put16(out, 0);
        };
        put32(records, 0x04034b50);
        common(records);
        records += name + content;
        put32(directory, 0x02014b50);
        put16(directory, 20);
        common(directory);
        // The offset is the last fixed field, at byte 42 of the entry. The patches in the refusal
        // test depend on that position.
        put16(directory, 0), put16(directory, 0), put16(directory, 0), put32(directory, 0), put32(directory, offset);
        directory += name;
    }
    std::string end;
    // Without an archive comment the end record is exactly the last 22 bytes, so tests can address
    // its fields from the end of the archive.
    put32(end, 0x06054b50), put16(end, 0), put16(end, 0);
    put16(end, static_cast<std::uint32_t>(files.size())), put16(end, static_cast<std::uint32_t>(files.size()));
    put32(end, static_cast<std::uint32_t>(directory.size())), put32(end, static_cast<std::uint32_t>(records.size()));
    put16(end, 0);
    return records + directory + end;
}

// The new archive from the plan: copies from `kept`, fetches from `incoming`
// (as a mirror would send them), the directory from `incoming`'s end.
std::string apply(const DeltaPlan& plan, const std::string& kept, const std::string& incoming,
                  const ZipLayout& layout) {
    std::string out(incoming.size(), '\0');
    // A zero in `out` may be real content, so written bytes are tracked separately.
    std::vector<bool> filled(incoming.size(), false);
    auto fill = [&](std::uint64_t at, std::string_view bytes) {
        std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
        std::fill_n(filled.begin() + static_cast<std::ptrdiff_t>(at), bytes.size(), true);
    };
    for (const auto& copy : plan.copies) fill(copy.newOffset, std::string_view(kept).substr(copy.keptOffset, copy.length));
    for (const auto& span : plan.fetches) fill(span.offset, std::string_view(incoming).substr(span.offset, span.length));
    // The plan covers only what lies before the directory; the directory and the end record are
    // taken from the new archive.
    fill(layout.end.directoryOffset, std::string_view(incoming).substr(layout.end.directoryOffset));
    EXPECT_TRUE(std::all_of(filled.begin(), filled.end(), [](bool b) { return b; })) << "a byte was never written";
    return out;
}

std::string content(char seed, std::size_t size) {
    std::string text(size, '\0');
    // The product is reduced first, then added to the seed: at i = 36, 252 % 251 adds 1. A longer
    // text with the same seed begins with the shorter one, which makes "one file grew" a pure
    // extension.
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + i * 7 % 251);
    return text;
}

// The names are in sorted order because with() sorts after adding. "b2.txt" therefore lands
// between b.js and c.css and only shifts the records after it.
const Files v1 = {{"a.html", content('a', 3000)}, {"b.js", content('b', 5000)}, {"c.css", content('c', 700)},
                  {"d/e.png", content('d', 9000)}};

// No value removes the file, a new name adds it, a known name gets new content. A file to be
// removed must exist, since erase() may not be given the end iterator.
Files with(Files files, const std::string& name, std::optional<std::string> value) {
    auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == name; });
    if (!value) {
        files.erase(it);
    } else if (it == files.end()) {
        files.emplace_back(name, *value);
        std::sort(files.begin(), files.end());
    } else {
        it->second = *value;
    }
    return files;
}

}  // namespace

TEST(ZipDeltaPlan, ReassemblesTheNewArchiveFetchingOnlyChangedRecords) {
    // The content stays the same under the new name, yet the record must be fetched, because the
    // local header contains the name.
    Files renamed = with(v1, "c.css", std::nullopt);
    renamed = with(renamed, "c2.css", v1[2].second);
    Files everyOne;
    for (const auto& [name, value] : v1) everyOne.emplace_back(name, value + "!");
    // Reversing the order moves records without changing them, so copies must be matched by entry
    // and not by position.
    Files reordered(v1.rbegin(), v1.rend());

    struct Case {
        const char* label;
        std::string incoming;
        std::vector<std::string> fetchedNames;  // records that must cross the network
    };
    const std::vector<Case> cases = {
        {"one file changed", storedZip(with(v1, "b.js", content('x', 5000))), {"b.js"}},
        {"one file grew", storedZip(with(v1, "b.js", content('b', 5100))), {"b.js"}},
        {"one file added", storedZip(with(v1, "b2.txt", "new")), {"b2.txt"}},
        {"one file removed", storedZip(with(v1, "c.css", std::nullopt)), {}},
        {"one file renamed", storedZip(renamed), {"c2.css"}},
        {"every file changed", storedZip(everyOne), {"a.html", "b.js", "c.css", "d/e.png"}},
        {"same files, other order", storedZip(reordered), {}},
        {"bytes before the first record", storedZip(v1, "PREFIX"), {}},
        {"nothing changed", storedZip(v1), {}},
    };
    const std::string kept = storedZip(v1);
    const ZipLayout keptLayout = readZipLayout(kept);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const ZipLayout layout = readZipLayout(c.incoming);
        const DeltaPlan plan = planZipDelta(keptLayout, layout);
        EXPECT_EQ(apply(plan, kept, c.incoming, layout), c.incoming);

        // What is not copied ahead of the directory has to be fetched; a gap or an overlap in the
        // plan would upset this sum.
        std::uint64_t needed = layout.end.directoryOffset;
        for (const auto& copy : plan.copies) needed -= copy.length;
        EXPECT_EQ(plan.fetchedBytes(), needed);
        // The same figure worked out from the expected names: the added "b2.txt" costs 30 + 6 + 3
        // = 39 bytes. This holds because storedZip() writes no extra fields.
        std::uint64_t changed = 0;
        for (const auto& entry : layout.entries)
            if (std::find(c.fetchedNames.begin(), c.fetchedNames.end(), entry.name) != c.fetchedNames.end())
                changed += 30 + entry.name.size() + entry.compressedSize;
        // Bytes ahead of the first record belong to no entry and must be fetched: 6 for "PREFIX",
        // otherwise 0. The lowest offset is searched for, as directory order need not be file
        // order.
        const std::uint64_t prefix = layout.entries.empty() ? 0 : std::min_element(layout.entries.begin(), layout.entries.end(),
                                                                                    [](const auto& a, const auto& b) { return a.localOffset < b.localOffset; })->localOffset;
        EXPECT_EQ(plan.fetchedBytes(), changed + prefix);
        // The strict comparison demands a gap between two fetches, so when every file changed
        // there must be a single one. Starting at 1 also copes with an empty list.
        for (std::size_t i = 1; i < plan.fetches.size(); ++i)
            EXPECT_LT(plan.fetches[i - 1].offset + plan.fetches[i - 1].length, plan.fetches[i].offset) << "adjacent parts are joined";
    }
}

TEST(ZipDeltaPlan, RefusesDirectoriesItCannotTrust) {
    const std::string good = storedZip(v1);
    const ZipLayout layout = readZipLayout(good);
    const std::uint64_t cd = layout.end.directoryOffset;
    // Overwrites bytes without changing the length, so the other offsets stay valid and only the
    // patched field is wrong.
    auto patched = [&](std::size_t at, std::string bytes) {
        std::string copy = good;
        copy.replace(at, bytes.size(), bytes);
        return copy;
    };
    std::string zip64Count;
    // In the ZIP format a count of 0xFFFF says that the real one is in a ZIP64 record.
    put16(zip64Count, 0xFFFF);
    std::string farOffset;
    put32(farOffset, static_cast<std::uint32_t>(cd + 10));
    std::string sameOffset;
    put32(sameOffset, 0);
    struct Case {
        const char* label;
        std::string archive;
    };
    // Counted from the end, the entry count is at 12 and the directory size at 10. The second
    // entry starts after 46 fixed bytes and the 6 of "a.html"; its offset is set to 0, where the
    // first record lies. The overrunning size is 65535, more than the whole archive, and its
    // literal needs the explicit length 4 because it contains zero bytes.
    const std::vector<Case> cases = {
        {"no end record", good.substr(0, good.size() - 22)},
        {"end record with a ZIP64 count", patched(good.size() - 12, zip64Count)},
        {"directory signature damaged", patched(cd, "XXXX")},
        {"entry offset past the directory", patched(cd + 42, farOffset)},
        {"two entries at one offset", patched(cd + 46 + 6 + 42, sameOffset)},
        {"directory size that overruns", patched(good.size() - 10, std::string("\xff\xff\x00\x00", 4))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The type matters: an out_of_range from a string operation would fail the test.
        EXPECT_THROW(readZipLayout(c.archive), ZipLayoutError);
    }
}
