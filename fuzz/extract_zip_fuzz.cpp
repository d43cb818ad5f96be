// The shared ZIP extractor on arbitrary archive bytes: whatever the archive
// holds, nothing is written outside the destination directory and no symbolic
// link is created; damaged archives raise instead of crashing.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/archive/zip_extractor.h"

namespace fs = std::filesystem;

namespace {

// <root>/archive.zip and <root>/jail/dest; an entry that climbs out of dest
// lands in jail or root, where the checks below find it.
struct Workspace {
    fs::path root;
    fs::path archive;
    fs::path jail;
    fs::path destination;
    Workspace() {
        char pattern[] = "/tmp/brevina-zip-fuzz-XXXXXX";
        root = ::mkdtemp(pattern);
        archive = root / "archive.zip";
        jail = root / "jail";
        destination = jail / "dest";
    }
};

Workspace& workspace() {
    static Workspace w;
    return w;
}

void requireOnly(const fs::path& directory, const fs::path& allowed, const fs::path& alsoAllowed = {}) {
    for (const auto& entry : fs::directory_iterator(directory))
        if (entry.path() != allowed && entry.path() != alsoAllowed) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Workspace& w = workspace();
    {
        std::ofstream out(w.archive, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    fs::remove_all(w.jail);
    fs::create_directories(w.destination);

    try {
        brevina::extractZipArchiveNow(w.archive, w.destination);
    } catch (const std::exception&) {
        // A damaged archive or an entry that cannot be written: a clean error.
    }

    requireOnly(w.root, w.archive, w.jail);
    requireOnly(w.jail, w.destination);
    for (const auto& entry : fs::recursive_directory_iterator(w.destination))
        if (entry.is_symlink()) std::abort();
    return 0;
}
