// Unpacking an SDK-sized archive (2,000 files, 60 MB, partly compressible)
// with the application's ZIP extractor, beside bsdtar -xf and unzip -q on the
// same archive into the same file system, in the same run.
//
//   Extractor   extractZipArchiveNow (libzip, chunked streaming, entry checks)
//   Bsdtar      bsdtar -xf ARCHIVE -C DIR   (libarchive-tools)
//   Unzip       unzip -q ARCHIVE -d DIR
//
// Every iteration unpacks into an empty directory; removing the previous
// output is not timed. Times are wall-clock; throughput is uncompressed MB/s.
// The ratio lines at the end divide the extractor's throughput by each reference's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>

#include "app/core/zip_extractor.h"
#include "tests/tools/zip_builder.h"

namespace fs = std::filesystem;

namespace {

constexpr int fileCount = 2000;
constexpr std::size_t totalBytes = 60u * 1000 * 1000;

struct Fixture {
    fs::path directory;
    fs::path archive;
    fs::path output;
    std::uint64_t uncompressed = 0;

    Fixture() {
        char pattern[] = "/tmp/brevina-unpack-bench-XXXXXX";
        directory = ::mkdtemp(pattern);
        archive = directory / "sdk.zip";
        output = directory / "out";

        // Each file: a random half (incompressible, like images) and a text
        // half (compresses well, like scripts and pages).
        std::mt19937_64 random(42);
        brevina::test::ZipBuilder builder;
        const std::size_t perFile = totalBytes / fileCount;
        for (int i = 0; i < fileCount; ++i) {
            std::string content(perFile, '\0');
            for (std::size_t j = 0; j < perFile / 2; j += 8) {
                const std::uint64_t word = random();
                std::memcpy(content.data() + j, &word, std::min<std::size_t>(8, perFile / 2 - j));
            }
            for (std::size_t j = perFile / 2; j < perFile; ++j)
                content[j] = "function render(page) { return page.title; }\n"[j % 46];
            builder.file("assets/dir" + std::to_string(i % 40) + "/file" + std::to_string(i) + ".bin", std::move(content));
            uncompressed += perFile;
        }
        builder.writeTo(archive);
    }
    ~Fixture() { fs::remove_all(directory); }

    void freshOutput() {
        fs::remove_all(output);
        fs::create_directories(output);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void runCommand(benchmark::State& state, const std::string& command) {
    if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

template <typename Unpack>
void measure(benchmark::State& state, Unpack unpack) {
    Fixture& f = fixture();
    for (auto _ : state) {
        state.PauseTiming();
        f.freshOutput();
        state.ResumeTiming();
        unpack(state, f);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.uncompressed));
}

void Extractor(benchmark::State& state) {
    measure(state, [](benchmark::State&, Fixture& f) {
        benchmark::DoNotOptimize(brevina::extractZipArchiveNow(f.archive, f.output));
    });
}

void Bsdtar(benchmark::State& state) {
    measure(state, [](benchmark::State& s, Fixture& f) {
        runCommand(s, "bsdtar -xf '" + f.archive.string() + "' -C '" + f.output.string() + "'");
    });
}

void Unzip(benchmark::State& state) {
    measure(state, [](benchmark::State& s, Fixture& f) {
        runCommand(s, "unzip -q '" + f.archive.string() + "' -d '" + f.output.string() + "'");
    });
}

BENCHMARK(Extractor)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(Bsdtar)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(Unzip)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            if (run.iterations > 0 && !run.error_occurred) m_seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double megabytes = static_cast<double>(fixture().uncompressed) / 1e6;
        std::printf("\nunpacking %d files, %.0f MB uncompressed, archive %.1f MB:\n", fileCount, megabytes,
                    static_cast<double>(fs::file_size(fixture().archive)) / 1e6);
        for (const auto& [name, ms] : m_seconds) std::printf("  %-10s %8.1f MB/s\n", name.c_str(), megabytes / (ms / 1e3));
        const auto ratio = [&](const char* reference) {
            if (!m_seconds.count("Extractor") || !m_seconds.count(reference)) return;
            std::printf("  extractor / %-7s throughput ratio %.2f\n", reference,
                        m_seconds[reference] / m_seconds["Extractor"]);
        };
        ratio("Bsdtar");
        ratio("Unzip");
    }

private:
    std::map<std::string, double> m_seconds;  // milliseconds per unpack (the unit set above)
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
