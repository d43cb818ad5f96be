// The console reporter of the benchmark programs: prints Google Benchmark's
// usual table and keeps, for every run, its real and CPU seconds per
// iteration and its rate counters, for the ratio lines that each program
// prints after the table. Runs are named by function and arguments
// ("Bsdtar", "JsonRoundTrip/1024"), without options such as "/real_time".
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace brevina::bench {

class RecordingReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            const std::string name =
                run.run_name.function_name + (run.run_name.args.empty() ? "" : "/" + run.run_name.args);
            const double iterations = static_cast<double>(run.iterations);
            realSeconds[name] = run.real_accumulated_time / iterations;
            cpuSeconds[name] = run.cpu_accumulated_time / iterations;
            if (auto bytes = run.counters.find("bytes_per_second"); bytes != run.counters.end())
                bytesPerSecond[name] = bytes->second.value;
            if (auto items = run.counters.find("items_per_second"); items != run.counters.end())
                itemsPerSecond[name] = items->second.value;
        }
    }

    std::map<std::string, double> realSeconds, cpuSeconds;  // per iteration
    std::map<std::string, double> bytesPerSecond, itemsPerSecond;
};

}  // namespace brevina::bench
