// EXTRACT_ZIP as a page calls it (through the bridge dispatcher, the archive
// unpacked on a worker while the loop waits), beside bsdtar -xf and unzip -q
// on the same archive into the same file system, in the same run.
//
// The archive is SDK-sized: 2,000 files, 60 MB uncompressed, each file half
// random bytes (like images) and half text (like scripts). Every iteration
// unpacks into an empty directory, emptied outside the timed part for all
// three ("wipeDest": false, so the action does the same work as the
// references); ExtractZipAction/wipe adds the action's own wipe of the
// previous output. Throughput is uncompressed MB/s of wall time; the last
// lines give the action's ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "app/bridge/bridge_dispatcher.h"
#include "tests/support/run_loop.h"
#include "tests/tools/zip_builder.h"

namespace fs = std::filesystem;
using namespace brevina;

namespace {

constexpr int entryCount = 2000;
constexpr std::size_t uncompressedBytes = 60'000'000;

class DiscardingPage : public WebViewChannel {
public:
    Task<void> evaluateScript(std::string) override { co_return; }
};

struct Archive {
    fs::path directory;
    fs::path zip;
    fs::path destination;

    Archive() {
        char pattern[] = "/tmp/brevina-extract-bench-XXXXXX";
        directory = ::mkdtemp(pattern);
        zip = directory / "bundle.zip";
        destination = directory / "out";
        std::mt19937_64 random(7);
        const std::size_t size = uncompressedBytes / entryCount;
        const std::string text = "export function lesson(step) { return step.next ?? null; }\n";
        test::ZipBuilder builder;
        for (int i = 0; i < entryCount; ++i) {
            std::string content(size, '\0');
            for (std::size_t j = 0; j + 8 <= size / 2; j += 8) {
                const std::uint64_t word = random();
                std::memcpy(&content[j], &word, 8);
            }
            for (std::size_t j = size / 2; j < size; ++j) content[j] = text[j % text.size()];
            builder.file("lesson" + std::to_string(i % 50) + "/part" + std::to_string(i) + ".dat", std::move(content));
        }
        builder.writeTo(zip);
    }
    ~Archive() { fs::remove_all(directory); }
};

Archive& archive() {
    static Archive instance;
    return instance;
}

void emptyDestination() {
    fs::remove_all(archive().destination);
    fs::create_directories(archive().destination);
}

void extractWithAction(benchmark::State& state, bool wipe) {
    Archive& a = archive();
    BridgeDispatcher dispatcher(std::make_shared<DiscardingPage>(), {});
    const Json message = {
        {"action", "EXTRACT_ZIP"},
        {"payload", {{"zipPath", a.zip.string()}, {"destDir", a.destination.string()}, {"wipeDest", wipe}}}};
    for (auto _ : state) {
        if (!wipe) {
            state.PauseTiming();
            emptyDestination();
            state.ResumeTiming();
        }
        std::optional<Json> reply = test::runTask(dispatcher.handleCall({message}));
        if (!reply || (*reply)["fileCount"] != entryCount) state.SkipWithError("EXTRACT_ZIP failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * uncompressedBytes));
}

void ExtractZipAction(benchmark::State& state) { extractWithAction(state, false); }
void ExtractZipActionWithWipe(benchmark::State& state) { extractWithAction(state, true); }

void runReference(benchmark::State& state, const std::string& command) {
    for (auto _ : state) {
        state.PauseTiming();
        emptyDestination();
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * uncompressedBytes));
}

void Bsdtar(benchmark::State& state) {
    runReference(state, "bsdtar -xf '" + archive().zip.string() + "' -C '" + archive().destination.string() + "'");
}

void Unzip(benchmark::State& state) {
    runReference(state, "unzip -q '" + archive().zip.string() + "' -d '" + archive().destination.string() + "'");
}

BENCHMARK(ExtractZipAction)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(ExtractZipActionWithWipe)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(Bsdtar)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(Unzip)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

// Prints each run's throughput and the action's ratio to each reference.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (!run.error_occurred) m_milliseconds[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nEXTRACT_ZIP of %d files, %.0f MB (archive %.1f MB):\n", entryCount, uncompressedBytes / 1e6,
                    static_cast<double>(fs::file_size(archive().zip)) / 1e6);
        for (const auto& [name, ms] : m_milliseconds)
            std::printf("  %-25s %8.1f MB/s\n", name.c_str(), uncompressedBytes / 1e6 / (ms / 1e3));
        for (const char* action : {"ExtractZipAction", "ExtractZipActionWithWipe"})
            for (const char* reference : {"Bsdtar", "Unzip"}) {
                if (!m_milliseconds.count(action) || !m_milliseconds.count(reference)) continue;
                std::printf("  %s / %-7s throughput ratio %.2f%s\n", action, reference,
                            m_milliseconds[reference] / m_milliseconds[action],
                            std::string(reference) == "Bsdtar" ? "   (goal >= 0.7)" : "");
            }
    }

private:
    std::map<std::string, double> m_milliseconds;  // per iteration
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
