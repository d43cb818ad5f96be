// LocalStorageService: saveRecord + readJson of 1 KiB records, beside plain
// file I/O of the same bytes in the same run.
//
//   SaveAndRead          saveRecord then readJson of one key (64 keys in turn):
//                        two worker hops for the save (read createdAt, encrypt +
//                        atomic write), one for the read (read + decrypt)
//   PlainWriteRead       open/write/close then read of the same ciphertext, no fsync
//   AtomicWriteRead      temporary file, write, fsync, rename, fsync of the
//                        directory, then read: the durability the service pays for
//
// Times are wall-clock (the disk's waits count); the ratio lines at the end
// divide the service's time per operation by each reference's.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "app/runtime/async_scope.h"
#include "app/storage/local_storage_service.h"
#include "bench/recording_reporter.h"
#include "tests/support/run_loop.h"
#include "tests/support/temp_dir.h"

using namespace brevina;
namespace fs = std::filesystem;

namespace {

struct Fixture {
    test::ScopedDataHome home;  // first: the services below find their directories in it
    CryptoService crypto{"Brv7Lm5s"};
    LocalStorageService storage{crypto};

    Fixture() {
        test::runTask(crypto.init());
        test::runTask(storage.init());
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

Json recordData() {
    Json data = Json::object();
    data["lesson"] = "intro";
    data["answers"] = Json::array();
    for (int i = 0; data.dump().size() < 1024; ++i) data["answers"].push_back({{"q", i}, {"a", "choice B"}});
    return data;
}

std::string key(std::int64_t i) { return "p1/record-" + std::to_string(i % 64); }

// The bytes the service writes for one record, for the references.
std::string recordCiphertext() {
    Json record = {{"createdAt", "2026-12-15T02:19:45.123456Z"},
                   {"updatedAt", "2026-12-15T02:19:45.123456Z"},
                   {"data", recordData()}};
    return fixture().crypto.encryptTextNow(record.dump());
}

std::string readAll(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string content(4096, '\0');
    std::size_t used = 0;
    for (ssize_t n; (n = ::read(fd, content.data() + used, content.size() - used)) > 0;) {
        used += static_cast<std::size_t>(n);
        if (used == content.size()) content.resize(content.size() * 2);
    }
    ::close(fd);
    content.resize(used);
    return content;
}

void writeAll(int fd, const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) throw std::runtime_error("write failed");
        done += static_cast<std::size_t>(n);
    }
}

void SaveAndRead(benchmark::State& state) {
    auto& storage = fixture().storage;
    const Json data = recordData();
    std::int64_t i = 0;
    for (auto _ : state) {
        test::runTask(storage.saveRecord(StorageNamespace::projects, key(i), data));
        auto back = test::runTask(storage.readJson(StorageNamespace::projects, key(i)));
        if (!back) state.SkipWithError("record not read back");
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

void PlainWriteRead(benchmark::State& state) {
    const fs::path dir = fixture().home.dataHome() / "plain";
    fs::create_directories(dir);
    const std::string bytes = recordCiphertext();
    std::int64_t i = 0;
    for (auto _ : state) {
        const fs::path path = dir / ("record-" + std::to_string(i++ % 64) + ".enc");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        writeAll(fd, bytes);
        ::close(fd);
        benchmark::DoNotOptimize(readAll(path));
    }
    state.SetItemsProcessed(state.iterations());
}

void AtomicWriteRead(benchmark::State& state) {
    const fs::path dir = fixture().home.dataHome() / "atomic";
    fs::create_directories(dir);
    const std::string bytes = recordCiphertext();
    std::int64_t i = 0;
    for (auto _ : state) {
        const fs::path path = dir / ("record-" + std::to_string(i++ % 64) + ".enc");
        std::string temp = (dir / ".tmp-XXXXXX").string();
        const int fd = ::mkstemp(temp.data());
        writeAll(fd, bytes);
        ::fsync(fd);
        ::close(fd);
        ::rename(temp.c_str(), path.c_str());
        const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
        ::fsync(dirFd);
        ::close(dirFd);
        benchmark::DoNotOptimize(readAll(path));
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(SaveAndRead)->UseRealTime();
BENCHMARK(PlainWriteRead)->UseRealTime();
BENCHMARK(AtomicWriteRead)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fixture();
    bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& real = reporter.realSeconds;
    std::printf("\nratio (wall time per save+read, service / reference):\n");
    for (const char* reference : {"PlainWriteRead", "AtomicWriteRead"}) {
        if (!real.count("SaveAndRead") || !real.count(reference)) continue;
        const double service = real.at("SaveAndRead");
        std::printf("  SaveAndRead / %-26s = %6.2fx   (%.0f vs %.0f ops/s)\n", reference,
                    service / real.at(reference), 1 / service, 1 / real.at(reference));
    }
    benchmark::Shutdown();
}
