// What the unpacking benchmarks share: an SDK-sized archive (2,000 files,
// 60 MB, partly compressible), the two reference unpackers run on it into the
// same file system (bsdtar -xf, unzip -q), and a reporter that prints each
// run's throughput and the ratios of the measured unpacker to the references.
//
// Every iteration unpacks into an empty directory; emptying it is not timed.
// Times are wall-clock; throughput is uncompressed MB/s.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/recording_reporter.h"
#include "tests/tools/zip_builder.h"

namespace brevina::bench {

namespace fs = std::filesystem;

// The archive, written once per program below a temporary directory.
struct SdkSizedArchive {
    static constexpr int fileCount = 2000;
    static constexpr std::size_t totalBytes = 60u * 1000 * 1000;

    fs::path directory;
    fs::path archive;
    fs::path output;
    std::uint64_t uncompressed = 0;

    SdkSizedArchive() {
        char pattern[] = "/tmp/brevina-unpack-bench-XXXXXX";
        directory = ::mkdtemp(pattern);
        archive = directory / "sdk.zip";
        output = directory / "out";

        // Each file: a random half (incompressible, like images) and a text
        // half (compresses well, like scripts and pages).
        std::mt19937_64 random(42);
        test::ZipBuilder builder;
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
    ~SdkSizedArchive() { fs::remove_all(directory); }

    void freshOutput() const {
        fs::remove_all(output);
        fs::create_directories(output);
    }

    static SdkSizedArchive& instance() {
        static SdkSizedArchive archive;
        return archive;
    }
};

// Runs `unpack` once per iteration into a fresh output directory.
template <typename Unpack>
void measureUnpack(benchmark::State& state, Unpack unpack) {
    const SdkSizedArchive& a = SdkSizedArchive::instance();
    for (auto _ : state) {
        state.PauseTiming();
        a.freshOutput();
        state.ResumeTiming();
        unpack(state, a);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.uncompressed));
}

inline void runUnpackCommand(benchmark::State& state, const std::string& command) {
    if (std::system(command.c_str()) != 0) state.SkipWithError(("failed: " + command).c_str());
}

inline void Bsdtar(benchmark::State& state) {
    measureUnpack(state, [](benchmark::State& s, const SdkSizedArchive& a) {
        runUnpackCommand(s, "bsdtar -xf '" + a.archive.string() + "' -C '" + a.output.string() + "'");
    });
}

inline void Unzip(benchmark::State& state) {
    measureUnpack(state, [](benchmark::State& s, const SdkSizedArchive& a) {
        runUnpackCommand(s, "unzip -q '" + a.archive.string() + "' -d '" + a.output.string() + "'");
    });
}

// main() of an unpacking benchmark program: after the table, each run's
// throughput, then the throughput ratio of every measured benchmark
// (`subjects`) to each reference (Bsdtar, Unzip), then the time ratio of
// each pair in `timeRatios`.
inline int runUnpackBenchmarks(int argc, char** argv, const std::vector<std::string>& subjects,
                               const std::vector<std::pair<std::string, std::string>>& timeRatios = {}) {
    benchmark::Initialize(&argc, argv);
    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const SdkSizedArchive& a = SdkSizedArchive::instance();
    const double megabytes = static_cast<double>(a.uncompressed) / 1e6;
    const auto& seconds = reporter.realSeconds;  // per unpack
    std::printf("\nunpacking %d files, %.0f MB uncompressed, archive %.1f MB:\n", SdkSizedArchive::fileCount,
                megabytes, static_cast<double>(fs::file_size(a.archive)) / 1e6);
    for (const auto& [name, perUnpack] : seconds) std::printf("  %-26s %8.1f MB/s\n", name.c_str(), megabytes / perUnpack);
    for (const std::string& subject : subjects)
        for (const char* reference : {"Bsdtar", "Unzip"}) {
            if (!seconds.count(subject) || !seconds.count(reference)) continue;
            std::printf("  %s / %-7s throughput ratio %.2f\n", subject.c_str(), reference,
                        seconds.at(reference) / seconds.at(subject));
        }
    // Extra pairs: the first's time over the second's (lower is better).
    for (const auto& [subject, reference] : timeRatios)
        if (seconds.count(subject) && seconds.count(reference))
            std::printf("  %s / %s time ratio %.2f\n", subject.c_str(), reference.c_str(),
                        seconds.at(subject) / seconds.at(reference));
    benchmark::Shutdown();
    return 0;
}

}  // namespace brevina::bench
