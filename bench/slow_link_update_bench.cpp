// Updates over a slow or broken link, on an SDK-sized bundle (2,000 files,
// 60 MB, generated here and packed with brevina-bundle), served by the mirror
// tool on loopback. One run, each figure beside its reference:
//
//   delta bytes      what the mirror sent for a one-file (100 KB) change,
//                    against that entry's record plus the central directory
//                    and end record (goal: at most 1.1x), and against the
//                    whole archive
//   10 Mbit/s        the update's wall time (HEAD, fetch, checks, unpack,
//                    swap) through the mirror's --rate 10mbit, delta against a
//                    full download of the same archive (goal: at most 0.1x)
//   resume at 90 %   a download cut at 90 % and the link down for the rest of
//                    that start; the bytes the next start fetched, against the
//                    archive (goal: at most 12 %)
//
// Not a Google Benchmark loop: each figure is one update, measured once.
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "app/sdk/sdk_manager.h"
#include "app/sdk/zip_delta_plan.h"
#include "app/storage/crypto_service.h"
#include "app/storage/local_storage_service.h"
#include "tests/support/run_loop.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/mirror_process.h"

using namespace brevina;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int fileCount = 2000;
constexpr std::size_t bundleBytes = 60'000'000;

// 2,000 files of 30 KB, nine tenths random (images, audio) and a tenth text
// (scripts), so that the archive is about 60 MB; file 7 is 100 KB of random
// bytes, the one the update changes.
void writeBundle(const fs::path& directory, unsigned changedSeed) {
    std::mt19937 random(42);
    const std::size_t perFile = bundleBytes / fileCount;
    for (int i = 0; i < fileCount; ++i) {
        const fs::path path = directory / ("unit" + std::to_string(i / 100)) / ("file" + std::to_string(i) + ".bin");
        fs::create_directories(path.parent_path());
        std::string bytes;
        if (i == 7) {
            std::mt19937 changed(changedSeed);
            bytes.resize(100 * 1024);
            for (char& c : bytes) c = static_cast<char>(changed());
        } else {
            bytes.resize(perFile);
            const std::size_t text = perFile / 10;
            for (std::size_t k = 0; k < perFile - text; ++k) bytes[k] = static_cast<char>(random());
            for (std::size_t k = perFile - text; k < perFile; ++k) bytes[k] = "function step() { return 1; }\n"[k % 30];
        }
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::ofstream(directory / "index.html") << "<html>course</html>";
}

void pack(const fs::path& directory, const fs::path& archive) {
    const std::string tool = (fs::path(BREVINA_BINARY_DIR) / "tools/bundle/brevina-bundle").string();
    const std::string source = directory.string(), target = archive.string();
    const char* argv[] = {tool.c_str(), "pack", source.c_str(), "-o", target.c_str(), nullptr};
    gint status = 0;
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr, nullptr, nullptr,
                      nullptr, &status, nullptr) ||
        status != 0)
        throw std::runtime_error("brevina-bundle pack failed");
}

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The bytes a delta cannot do without: the changed entry's record, the
// directory and the end record.
std::int64_t neededBytes(const std::string& before, const std::string& after) {
    const ZipLayout old = readZipLayout(before), now = readZipLayout(after);
    std::int64_t needed = static_cast<std::int64_t>(after.size() - now.end.directoryOffset);
    for (const auto& entry : now.entries) {
        bool same = false;
        for (const auto& o : old.entries) same = same || (o.name == entry.name && o.crc32 == entry.crc32);
        if (!same) needed += static_cast<std::int64_t>(30 + entry.name.size() + entry.compressedSize);
    }
    return needed;
}

struct Rig {
    test::TempDir work;
    test::ScopedDataHome home;
    CryptoService crypto;
    LocalStorageService storage{crypto};
    std::unique_ptr<test::MirrorProcess> mirror;
    fs::path published;

    Rig() {
        test::runTask(crypto.init());
        test::runTask(storage.init());
        fs::create_directories(work.path() / "mirror/sdks");
        published = work.path() / "mirror/sdks/course.zip";
        mirror = std::make_unique<test::MirrorProcess>(work.path() / "mirror");
    }
    SdkDescriptor sdk() const {
        return {"course", "index.html", "static-sdk-assets/course", "sdks/course.zip", mirror->url("/")};
    }
    void publish(const fs::path& archive) {
        fs::copy_file(archive, published.string() + ".new", fs::copy_options::overwrite_existing);
        fs::rename(published.string() + ".new", published);
    }
    std::unique_ptr<SdkManager> manager(int tries = 4) {
        auto m = std::make_unique<SdkManager>(storage, createHttpClient(10s, 30s), SignaturePolicy{});
        m->setFetchOptions(ArchiveFetchOptions{.resume = {.tries = tries, .firstPause = 200ms, .keepPartial = true}});
        return m;
    }
    fs::path internal() const { return storage.rootPath() / "sdk-bundles/course"; }
    void forget() {
        fs::remove_all(storage.rootPath() / "static-sdk-assets/course");
        fs::remove_all(internal());
        fs::remove(journalPath(storage.rootPath(), "course"));
    }
    // One update: seconds and the bytes the mirror sent.
    std::pair<double, std::int64_t> update(SdkManager& m) {
        mirror->clearRequests();
        const auto started = std::chrono::steady_clock::now();
        if (!test::runTask(m.ensureSdk(sdk()), 600s)) throw std::runtime_error("the update failed");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        return {seconds, mirror->bytesSent()};
    }
};

}  // namespace

int main() {
    test::TempDir sources;
    writeBundle(sources.path() / "v1", 1);
    writeBundle(sources.path() / "v2", 2);
    const fs::path v1 = sources.path() / "v1.zip", v2 = sources.path() / "v2.zip";
    pack(sources.path() / "v1", v1);
    pack(sources.path() / "v2", v2);
    const std::string before = readWhole(v1), after = readWhole(v2);
    const std::int64_t needed = neededBytes(before, after);
    std::printf("bundle: %d files, archive %zu bytes; one-file change needs %lld bytes (entry + directory)\n",
                fileCount + 1, after.size(), static_cast<long long>(needed));

    Rig rig;
    auto manager = rig.manager();

    // Delta bytes, full speed.
    rig.publish(v1);
    rig.update(*manager);
    rig.publish(v2);
    const auto [deltaSeconds, deltaBytes] = rig.update(*manager);
    std::printf("delta bytes:    %lld sent; %.3fx the needed bytes (goal <= 1.1), %.4fx the archive\n",
                static_cast<long long>(deltaBytes), static_cast<double>(deltaBytes) / static_cast<double>(needed),
                static_cast<double>(deltaBytes) / static_cast<double>(after.size()));

    // 10 Mbit/s: delta from v1 to v2 against a full download of v2.
    rig.forget();
    rig.publish(v1);
    rig.update(*manager);
    rig.mirror->configure("rate=10mbit");
    rig.publish(v2);
    const auto [slowDelta, slowDeltaBytes] = rig.update(*manager);
    rig.forget();
    const auto [slowFull, slowFullBytes] = rig.update(*manager);
    std::printf("10 Mbit/s:      delta %.2f s (%lld bytes), full %.2f s (%lld bytes): %.3fx (goal <= 0.1)\n", slowDelta,
                static_cast<long long>(slowDeltaBytes), slowFull, static_cast<long long>(slowFullBytes),
                slowDelta / slowFull);
    rig.mirror->configure("rate=off");

    // A cut at 90 %, the link down for the rest of the start; the next start resumes.
    rig.forget();
    const auto cutAt = static_cast<std::int64_t>(after.size()) * 9 / 10;
    rig.mirror->configure("mode=cut&then=down&cut=" + std::to_string(cutAt));
    auto cutStart = rig.manager(1);
    test::runTask(cutStart->ensureSdk(rig.sdk()), 600s);
    rig.mirror->configure("mode=normal");
    auto nextStart = rig.manager();
    const auto [resumeSeconds, resumeBytes] = rig.update(*nextStart);
    std::printf("resume at 90%%:  the next start fetched %lld bytes, %.1f%% of the archive (goal <= 12%%) in %.2f s\n",
                static_cast<long long>(resumeBytes),
                100.0 * static_cast<double>(resumeBytes) / static_cast<double>(after.size()), resumeSeconds);
    return 0;
}
