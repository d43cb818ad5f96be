// Unpacking an SDK-sized archive (2,000 files, 60 MB, partly compressible)
// with the application's ZIP extractor, beside bsdtar -xf and unzip -q on the
// same archive into the same file system, in the same run; and the SDK
// manager's whole install of it, against the extractor alone.
//
//   Extractor        extractZipArchiveNow (libzip, chunked streaming, entry checks)
//   SignedInstall    SdkManager::ensureSdk from the mirror tool on loopback: HEAD,
//                    GET streamed to disk and hashed as it arrives, the signed
//                    update statement (id, version, SHA-256, size) checked
//                    before and after the download, unpacked into
//                    staging and swapped in (goal: at most 1.1x Extractor's time)
//   CurlThenExtract  the bare floor of the same job: curl fetches the archive
//                    from the same mirror into a file, then extractZipArchiveNow
//   CurlThenUnzip    the same job with stock tools: curl, then unzip -q
//                    (goal: SignedInstall at most 1.0x its time)
//   Bsdtar           bsdtar -xf ARCHIVE -C DIR   (libarchive-tools)
//   Unzip            unzip -q ARCHIVE -d DIR
//
// Every iteration unpacks into an empty directory; removing the previous
// output is not timed. Times are wall-clock; throughput is uncompressed MB/s.
// The ratio lines at the end divide the extractor's throughput by each reference's.
#include "app/archive/zip_extractor.h"
#include "app/sdk/bundle_installer.h"
#include "app/sdk/sdk_manager.h"
#include "app/sdk/update_statement.h"
#include "app/storage/base64.h"
#include "app/storage/crypto_service.h"
#include "app/storage/ed25519.h"
#include "app/storage/hex.h"
#include "app/storage/local_storage_service.h"
#include "app/storage/sha256.h"
#include "bench/unpack_bench_support.h"
#include "tests/support/run_loop.h"
#include "tests/support/temp_dir.h"
#include "tests/tools/mirror_process.h"

using namespace brevina;
using namespace brevina::bench;

namespace {

void Extractor(benchmark::State& state) {
    measureUnpack(state, [](benchmark::State&, const SdkSizedArchive& a) {
        benchmark::DoNotOptimize(brevina::extractZipArchiveNow(a.archive, a.output));
    });
}

// A support directory, the mirror tool serving the archive (without ETags, so
// it does not hash 60 MB per request), and a manager that trusts one key.
struct SignedInstallRig {
    test::ScopedDataHome home;
    CryptoService crypto;
    LocalStorageService storage{crypto};
    test::MirrorProcess mirror{SdkSizedArchive::instance().directory, {"--no-etag"}};
    ed25519::KeyPair key = ed25519::generateKeyPair();
    std::unique_ptr<SdkManager> manager;
    SdkDescriptor sdk;

    SignedInstallRig() {
        test::runTask(crypto.init());
        test::runTask(storage.init());
        SignaturePolicy policy;
        policy.trustedKeys = {key.publicKey};
        manager = std::make_unique<SdkManager>(storage, createHttpClient(), policy);
        const fs::path& archive = SdkSizedArchive::instance().archive;
        const std::string digest = Sha256::ofFile(archive);
        const std::uint64_t size = fs::file_size(archive);
        sdk = {"bench", "assets/dir0/file0.bin", "static-sdk-assets/bench", "sdk.zip", mirror.url("/")};
        sdk.sha256 = encodeHex(digest);
        sdk.size = size;
        sdk.version = 1;
        sdk.signature = base64::encode(ed25519::sign(key.privateKey, updateStatement("bench", 1, digest, size)));
    }
    // Without the SDK on disk, ensureSdk downloads and installs it again.
    void forget() {
        const fs::path directory = sdk.sdkDirectory(storage.rootPath());
        fs::remove_all(directory);
        fs::remove_all(storage.rootPath() / "sdk-bundles");
    }
};

SignedInstallRig& signedInstallRig() {
    static SignedInstallRig rig;
    return rig;
}

void SignedInstall(benchmark::State& state) {
    SignedInstallRig& rig = signedInstallRig();
    for (auto _ : state) {
        state.PauseTiming();
        rig.forget();
        state.ResumeTiming();
        if (!test::runTask(rig.manager->ensureSdk(rig.sdk))) state.SkipWithError("the install failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SdkSizedArchive::instance().uncompressed));
}

void CurlThenExtract(benchmark::State& state) {
    SignedInstallRig& rig = signedInstallRig();
    const SdkSizedArchive& a = SdkSizedArchive::instance();
    const fs::path fetched = a.directory / "fetched.zip";
    const std::string command = "curl -s -f -o '" + fetched.string() + "' '" + rig.mirror.url("/sdk.zip") + "'";
    measureUnpack(state, [&](benchmark::State& s, const SdkSizedArchive&) {
        runUnpackCommand(s, command);
        benchmark::DoNotOptimize(extractZipArchiveNow(fetched, a.output));
    });
}

void CurlThenUnzip(benchmark::State& state) {
    SignedInstallRig& rig = signedInstallRig();
    const SdkSizedArchive& a = SdkSizedArchive::instance();
    const fs::path fetched = a.directory / "fetched.zip";
    const std::string command = "curl -s -f -o '" + fetched.string() + "' '" + rig.mirror.url("/sdk.zip") +
                                "' && unzip -q '" + fetched.string() + "' -d '" + a.output.string() + "'";
    measureUnpack(state, [&](benchmark::State& s, const SdkSizedArchive&) { runUnpackCommand(s, command); });
}

}  // namespace

BENCHMARK(CurlThenUnzip)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(CurlThenExtract)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(SignedInstall)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(Extractor)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(Bsdtar)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(Unzip)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3);

int main(int argc, char** argv) {
    return runUnpackBenchmarks(argc, argv, {"Extractor", "SignedInstall"},
                               {{"SignedInstall", "Extractor"},
                                {"SignedInstall", "CurlThenExtract"},
                                {"SignedInstall", "CurlThenUnzip"}});
}
