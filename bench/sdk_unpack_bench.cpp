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
#include "app/archive/zip_extractor.h"
#include "bench/unpack_bench_support.h"

using namespace brevina::bench;

namespace {

void Extractor(benchmark::State& state) {
    measureUnpack(state, [](benchmark::State&, const SdkSizedArchive& a) {
        benchmark::DoNotOptimize(brevina::extractZipArchiveNow(a.archive, a.output));
    });
}

}  // namespace

BENCHMARK(Extractor)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(Bsdtar)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(Unzip)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

int main(int argc, char** argv) { return runUnpackBenchmarks(argc, argv, {"Extractor"}); }
