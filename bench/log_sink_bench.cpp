// LogFileSink: what a log line costs the loop.
//
//   SinkBurst100k     100,000 lines appended in one go; past the first 32768
//                     characters every append asks for a flush, which returns at
//                     once while the first flush runs on a worker
//   SinkTrickle300    300 lines, all below the threshold: each re-arms the 5 s timer
//   LoggerBurst100k   Logger::info for 100,000 lines into the sink (formatting included)
//   StringBurst100k   reference: the same lines appended to a std::string
//
// Only the appends are timed; the flushes they start are drained between
// iterations with the timer paused. The ratio lines give ns per line.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "app/logging/logger.h"
#include "app/runtime/async_scope.h"
#include "app/storage/log_file_sink.h"
#include "bench/recording_reporter.h"
#include "tests/support/run_loop.h"
#include "tests/support/temp_dir.h"

using namespace brevina;
namespace fs = std::filesystem;

namespace {

struct Fixture {
    test::ScopedDataHome home;  // first: the services below find their directories in it
    CryptoService crypto{"Brv7Lm5s"};
    LogFileSink sink{crypto};

    Fixture() {
        test::runTask(crypto.init());
        test::runTask(sink.init());
        drain();
    }

    // Waits for the flush under way, then writes what is left.
    void drain() {
        while (!sink.isIdle()) g_main_context_iteration(nullptr, TRUE);
        test::runTask(sink.flush());
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

constexpr int burst = 100000;
const std::string line = "10:15:42.137 Bridge [INF] READ projects/p1/progress -> 1 record, 412 bytes, 0.8 ms";

void SinkBurst100k(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        for (int i = 0; i < burst; ++i) f.sink.append(line);
        state.PauseTiming();
        f.drain();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * burst);
}

void SinkTrickle300(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        for (int i = 0; i < 300; ++i) f.sink.append(line);
        state.PauseTiming();
        f.drain();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 300);
}

void LoggerBurst100k(benchmark::State& state) {
    auto& f = fixture();
    Logger::setSink([&](const std::string& formatted) { f.sink.append(formatted); });
    const std::string message = line.substr(26);
    for (auto _ : state) {
        for (int i = 0; i < burst; ++i) Logger::info(LogTag::bridge, message);
        state.PauseTiming();
        f.drain();
        state.ResumeTiming();
    }
    Logger::setSink(nullptr);
    state.SetItemsProcessed(state.iterations() * burst);
}

void StringBurst100k(benchmark::State& state) {
    for (auto _ : state) {
        std::string buffer;
        for (int i = 0; i < burst; ++i) {
            buffer += line;
            buffer += '\n';
        }
        benchmark::DoNotOptimize(buffer);
    }
    state.SetItemsProcessed(state.iterations() * burst);
}

BENCHMARK(SinkBurst100k)->Unit(benchmark::kMillisecond);
BENCHMARK(SinkTrickle300)->Unit(benchmark::kMicrosecond);
BENCHMARK(LoggerBurst100k)->Unit(benchmark::kMillisecond);
BENCHMARK(StringBurst100k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    fixture();
    bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto& lines = reporter.itemsPerSecond;
    std::printf("\nns per line on the loop (CPU), and ratio to appending to a std::string:\n");
    const double reference = lines.count("StringBurst100k") ? 1e9 / lines.at("StringBurst100k") : 0;
    for (const auto& [name, perSecond] : lines) {
        if (perSecond <= 0) continue;
        const double ns = 1e9 / perSecond;
        std::printf("  %-18s %8.1f ns/line   %6.1fx\n", name.c_str(), ns, reference > 0 ? ns / reference : 0.0);
    }
    benchmark::Shutdown();
}
