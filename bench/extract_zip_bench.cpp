// EXTRACT_ZIP as a page calls it (through the bridge dispatcher, the archive
// unpacked on a worker while the loop waits), beside bsdtar -xf and unzip -q
// on the same SDK-sized archive (2,000 files, 60 MB) into the same file
// system, in the same run.
//
//   ExtractZipAction          into an empty directory, emptied outside the
//                             timed part ("wipeDest": false): the references' terms
//   ExtractZipActionWithWipe  the default: the action wipes the previous output itself
//   Bsdtar, Unzip             the references (bench/unpack_bench_support.h)
//
// Goal: ExtractZipAction / Bsdtar >= 0.7.
#include "app/bridge/bridge_dispatcher.h"
#include "bench/unpack_bench_support.h"
#include "tests/support/run_loop.h"

using namespace brevina;
using namespace brevina::bench;

namespace {

class DiscardingPage : public WebViewChannel {
public:
    Task<void> evaluateScript(std::string) override { co_return; }
};

void extractWithAction(benchmark::State& state, bool wipe) {
    const SdkSizedArchive& a = SdkSizedArchive::instance();
    BridgeDispatcher dispatcher(std::make_shared<DiscardingPage>(), {});
    const Json message = {
        {"action", "EXTRACT_ZIP"},
        {"payload", {{"zipPath", a.archive.string()}, {"destDir", a.output.string()}, {"wipeDest", wipe}}}};
    const auto unpack = [&](benchmark::State& s, const SdkSizedArchive&) {
        std::optional<Json> reply = test::runTask(dispatcher.handleCall({message}));
        if (!reply || (*reply)["fileCount"] != SdkSizedArchive::fileCount) s.SkipWithError("EXTRACT_ZIP failed");
    };
    if (!wipe) {
        measureUnpack(state, unpack);
        return;
    }
    a.freshOutput();
    for (auto _ : state) unpack(state, a);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * a.uncompressed));
}

void ExtractZipAction(benchmark::State& state) { extractWithAction(state, false); }
void ExtractZipActionWithWipe(benchmark::State& state) { extractWithAction(state, true); }

}  // namespace

BENCHMARK(ExtractZipAction)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(ExtractZipActionWithWipe)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(Bsdtar)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(Unzip)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

int main(int argc, char** argv) {
    return runUnpackBenchmarks(argc, argv, {"ExtractZipAction", "ExtractZipActionWithWipe"});
}
