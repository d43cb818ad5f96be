// Bridge throughput, each figure beside a reference measured in the same run:
//  - READ of a 1 KiB record through handleCall, against the storage read alone;
//  - DECRYPT_SEGMENT of a 2 MiB segment through handleCall (message in, base64
//    decode, decrypt, base64 encode, reply out), against the same steps done
//    with bare OpenSSL calls;
//  - AES-CTR alone, against `openssl speed -evp aes-128-ctr` at the same size.
// The ratios (reference time / our time; 1.0 = as fast) are printed at the end.
#include <benchmark/benchmark.h>
#include <glib.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/bridge/bridge_dispatcher.h"
#include "app/media/aes_ctr.h"
#include "app/media/stream_session_registry.h"
#include "app/runtime/async_scope.h"
#include "app/storage/base64.h"
#include "app/storage/crypto_service.h"
#include "app/storage/local_storage_service.h"
#include "bench/recording_reporter.h"
#include "tests/support/run_loop.h"

using namespace brevina;

namespace {

// In bytes 2097152, which is 699050 groups of three and two bytes over. The base64 text is
// therefore 699051 * 4 = 2796204 characters with one "=" at the end.
constexpr std::size_t segmentSize = 2 * 1024 * 1024;
// The bare OpenSSL benchmark writes the same key and IV as byte loops, 0x00 to 0x0f and 0xf0 to
// 0xff. Change both places together, or the two sides no longer do the same work.
const std::string keyHex = "000102030405060708090a0b0c0d0e0f";
const std::string ivHex = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

std::string segmentBytes() {
    std::string bytes(segmentSize, '\0');
    // A fixed pattern, so every run and both sides get equal input: the bytes start 7, 138, 13
    // (269 wraps at 256).
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    return bytes;
}

// A support directory of its own for the whole run.
struct BenchStorage {
    // The environment variable is set before the services start, so that their data directory is
    // looked up below the temporary one and not in the user's own. The mkdtemp call fills in the X
    // characters of the local array, and dir keeps a copy of the result.
    BenchStorage() {
        char pattern[] = "/tmp/brevina-bench-XXXXXX";
        dir = mkdtemp(pattern);
        setenv("XDG_DATA_HOME", dir.c_str(), 1);
        test::runTask([]() -> Task<bool> {
            co_await CryptoService::instance().init();
            co_await LocalStorageService::instance().init();
            co_return true;
        }());
    }
    // Runs at program exit, since the one instance is a function static.
    ~BenchStorage() { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string dir;
};

// Made on first use: a run that filters out the READ benchmarks creates no directory.
BenchStorage& storage() {
    static BenchStorage instance;
    return instance;
}

// ---- READ of a 1 KiB record ----

void saveRecordOfOneKiB() {
    storage();
    // The library calls a benchmark function several times while it looks for an iteration count,
    // and two benchmarks need the record. The static initialiser saves it once for all of them.
    static bool saved = [] {
        test::runTask([](Json record) -> Task<bool> {
            co_await LocalStorageService::instance().saveRecord(StorageNamespace::global, "bench-record",
                                                                std::move(record));
            // The stored JSON is slightly larger than its text: 1024 characters plus 11 for
            // {"text":""} make 1035 in compact form.
            co_return true;
        }(Json{{"text", std::string(1024, 'x')}}));
        return true;
    }();
    (void)saved;
}

void BM_ReadThroughHandleCall(benchmark::State& state) {
    saveRecordOfOneKiB();
    BridgeDispatcher dispatcher(nullptr, {});
    // Namespace and key must name the record that saveRecordOfOneKiB stored, or the loop would
    // time a lookup that finds nothing.
    const Json message{{"action", "READ"}, {"namespace", "__global"}, {"key", "bench-record"}};
    for (auto _ : state) {
        // Each round copies the message and drives a task to its end. The storage benchmark pays
        // for runTask as well, so the difference between the two is mainly the dispatcher's work.
        std::optional<Json> reply = test::runTask(dispatcher.handleCall({message}));
        benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ReadReference_StorageAlone(benchmark::State& state) {
    saveRecordOfOneKiB();
    for (auto _ : state) {
        std::optional<Json> record = test::runTask(LocalStorageService::instance().readJson(StorageNamespace::global, "bench-record"));
        benchmark::DoNotOptimize(record);
    }
    state.SetItemsProcessed(state.iterations());
}

// ---- DECRYPT_SEGMENT of 2 MiB ----

void BM_DecryptSegmentThroughHandleCall(benchmark::State& state) {
    // The session is opened once outside the loop, so parsing the key and creating the session are
    // not part of the measured time.
    const std::string streamId = StreamSessionRegistry::instance().openSession("bench", keyHex, ivHex);
    const Json message{{"action", "DECRYPT_SEGMENT"},
                       {"payload", {{"streamId", streamId}, {"encryptedData", base64::encode(segmentBytes())}}}};
    BridgeDispatcher dispatcher(nullptr, {});
    for (auto _ : state) {
        // This copies about 2.8 MB of base64 text per round; the reference copies its input in the
        // same way, which keeps the comparison even.
        std::vector<Json> arguments{message};  // the page's message arriving as a value
        std::optional<Json> reply = test::runTask(dispatcher.handleCall(std::move(arguments)));
        // A refused call would return quickly and look like a very fast decryption, so it is
        // reported as an error instead.
        if (!reply || !(*reply)["success"].get<bool>()) state.SkipWithError("DECRYPT_SEGMENT failed");
        benchmark::DoNotOptimize(reply);
    }
    // Counts the decoded bytes, not the longer base64 text, as the reference does.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(segmentSize));
}

void BM_DecryptSegmentReference_BareOpenssl(benchmark::State& state) {
    const std::string encoded = base64::encode(segmentBytes());
    unsigned char key[16], iv[16];
    for (int i = 0; i < 16; ++i) key[i] = static_cast<unsigned char>(i), iv[i] = static_cast<unsigned char>(0xf0 + i);
    for (auto _ : state) {
        std::string in = encoded;  // the message arriving
        // Four characters give three bytes, so the buffer has 699051 * 3 = 2097153 bytes.
        // EVP_DecodeBlock counts padding as data and returns that size too; taking one off for the
        // single "=" gives the real 2097152.
        std::string data(in.size() / 4 * 3, '\0');
        int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(data.data()),
                                     reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
        if (in.ends_with("==")) length -= 2;
        else if (in.ends_with("=")) length -= 1;
        data.resize(static_cast<std::size_t>(length));
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        // In CTR mode encryption and decryption are the same operation, an XOR with the key
        // stream, so the encrypt calls do the decryption here.
        EVP_EncryptInit_ex2(ctx, EVP_aes_128_ctr(), key, iv, nullptr);
        int written = 0;
        auto* bytes = reinterpret_cast<unsigned char*>(data.data());
        // Works in place, and no final call is needed because CTR adds no padding and holds back
        // no output.
        EVP_EncryptUpdate(ctx, bytes, &written, bytes, length);
        EVP_CIPHER_CTX_free(ctx);
        // Four characters for each started group of three, plus one for the null that
        // EVP_EncodeBlock writes: 699051 * 4 + 1 = 2796205. The returned length leaves the null
        // out, so the resize cuts it off.
        std::string out((data.size() + 2) / 3 * 4 + 1, '\0');
        const int encodedLength = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, length);
        out.resize(static_cast<std::size_t>(encodedLength));  // the reply text leaving
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(segmentSize));
}

// ---- AES-CTR alone ----

void BM_AesCtr(benchmark::State& state) {
    const std::string key(16, 'k'), iv(16, 'i');
    std::string data(static_cast<std::size_t>(state.range(0)), 'd');
    for (auto _ : state) {
        // Each round transforms the previous round's output. With the same key and IV the second
        // round restores the first input, and the cost doesn't depend on the content.
        aesCtrTransformInPlace(key, iv, reinterpret_cast<unsigned char*>(data.data()), data.size());
        // Makes the compiler treat the buffer as read, so that the transformation can't be dropped
        // as unused.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// With real time the library also chooses the iteration count by the wall clock; CPU time of the
// calling thread would miss the wait for the worker.
BENCHMARK(BM_ReadThroughHandleCall)->UseRealTime();
BENCHMARK(BM_ReadReference_StorageAlone)->UseRealTime();
BENCHMARK(BM_DecryptSegmentThroughHandleCall)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecryptSegmentReference_BareOpenssl)->Unit(benchmark::kMillisecond);
// Each argument becomes part of the benchmark's name, such as "BM_AesCtr/16384". The loop at the
// end of main looks up exactly these names, so the sizes there must match.
BENCHMARK(BM_AesCtr)->Arg(16384)->Arg(segmentSize);

// `openssl speed -evp aes-128-ctr` at one buffer size, in bytes per second.
std::optional<double> opensslSpeed(std::size_t bytes) {
    // The -mr option asks for machine-readable lines, and the progress output on stderr is
    // discarded. The command itself runs for about two seconds.
    const std::string command = "openssl speed -mr -seconds 2 -evp aes-128-ctr -bytes " + std::to_string(bytes) +
                                " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return std::nullopt;
    char line[512];
    std::optional<double> speed;
    while (fgets(line, sizeof line, pipe)) {
        // "+F:<n>:AES-128-CTR:<bytes per second>"
        std::string text = line;
        // A line "+F:22:AES-128-CTR:5000000.00" gives 5000000, the number after the last colon. If
        // there is no such line, for instance because the tool is not installed, the result stays
        // empty.
        if (!text.starts_with("+F:")) continue;
        const std::size_t colon = text.rfind(':');
        speed = std::strtod(text.c_str() + colon + 1, nullptr);
    }
    pclose(pipe);
    return speed;
}

// Speeds (higher is faster): 1.0 means as fast as the reference.
void printRatio(const char* what, double ours, double reference, const char* goal) {
    // A speed of zero on either side prints 0.000 rather than dividing by it.
    std::printf("%-58s %.3f (goal %s)\n", what, reference > 0 && ours > 0 ? ours / reference : 0.0, goal);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Stops before anything runs when an argument is left that the library doesn't know.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    // The READ path waits on a worker thread, so it is compared in real time;
    // the segment path runs on the calling thread and is compared in CPU time,
    // which a busy machine disturbs less.
    const auto& real = reporter.realSeconds;
    const auto& cpu = reporter.cpuSeconds;
    const std::string read = "BM_ReadThroughHandleCall", readRef = "BM_ReadReference_StorageAlone";
    const std::string segment = "BM_DecryptSegmentThroughHandleCall";
    const std::string segmentRef = "BM_DecryptSegmentReference_BareOpenssl";
    std::printf("\n--- ratios: our speed / the reference's speed (1.0 = as fast) ---\n");
    // A filtered run may lack either side, and at() would throw for a missing name, so a ratio
    // needs both.
    if (real.count(read) && real.count(readRef)) {
        std::printf("READ 1 KiB through handleCall: %.0f calls/s (%.1f us each); storage read alone: %.0f reads/s\n",
                    1 / real.at(read), real.at(read) * 1e6, 1 / real.at(readRef));
        // The recorded figures are seconds per call, so they are inverted to become speeds. With
        // 25 us for ours and 20 us for the reference, 40000 / 50000 gives 0.800.
        printRatio("READ through handleCall vs storage read alone", 1 / real.at(read), 1 / real.at(readRef),
                   "information");
    }
    if (cpu.count(segment) && cpu.count(segmentRef)) {
        std::printf("DECRYPT_SEGMENT 2 MiB: %.2f ms CPU per call (%.2f ms real); bare OpenSSL steps: %.2f ms CPU\n",
                    cpu.at(segment) * 1e3, real.at(segment) * 1e3, cpu.at(segmentRef) * 1e3);
        printRatio("DECRYPT_SEGMENT through handleCall vs bare OpenSSL", 1 / cpu.at(segment), 1 / cpu.at(segmentRef),
                   ">= 0.8");
    }
    for (std::size_t size : {std::size_t(16384), segmentSize}) {
        const std::string name = "BM_AesCtr/" + std::to_string(size);
        // Tested before opensslSpeed, so a size that was filtered out doesn't cost the two seconds
        // of the external tool.
        if (!reporter.bytesPerSecond.count(name)) continue;
        const std::optional<double> reference = opensslSpeed(size);
        if (!reference) {
            std::printf("openssl speed did not run; no AES-CTR reference\n");
            continue;
        }
        const double ours = reporter.bytesPerSecond.at(name);
        std::printf("AES-128-CTR %zu bytes: ours %.0f MB/s; openssl speed %.0f MB/s\n", size, ours / 1e6,
                    *reference / 1e6);
        printRatio(("AES-CTR alone vs openssl speed, " + std::to_string(size) + " bytes").c_str(), ours, *reference,
                   ">= 0.9");
    }
    benchmark::Shutdown();
    return 0;
}
