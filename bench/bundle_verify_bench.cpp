// The two checks that vouch for a downloaded SDK archive, beside bare OpenSSL
// doing the same work in the same run.
//
//   SignatureCheck         ed25519::verify of one 32-byte digest (the key is
//                          made from its raw bytes on every call, as the
//                          application gets it from the build setting)
//   BareEvpVerify          the same steps on EVP directly: EVP_PKEY_new_raw_public_key,
//                          EVP_DigestVerifyInit, EVP_DigestVerify
//   BareEvpVerifyKeyReady  EVP_DigestVerifyInit + EVP_DigestVerify with the key made
//                          once: what keeping the parsed key would save
//   Sha256OfFile           Sha256::ofFile of a 60 MB file (in the page cache)
//   BareEvpFileDigest      read(2) in 64 KiB chunks into EVP_DigestUpdate, same process
//   OpensslDgst            `openssl dgst -sha256 FILE` as its own process (start included)
//
// The ratio lines divide each subject's time per call by its reference's:
// CPU time for the signature (compute-bound), real time for the file.
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/storage/ed25519.h"
#include "app/storage/sha256.h"
#include "bench/recording_reporter.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

using namespace brevina;

namespace {

constexpr std::size_t fileBytes = 60u * 1000 * 1000;

const unsigned char* bytesOf(const std::string& text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// A signed digest, as the application holds it after a download.
struct SignedDigest {
    ed25519::KeyPair keys = ed25519::generateKeyPair();
    std::string digest = std::string(Sha256::digestSize, '\x5a');
    std::string signature = ed25519::sign(keys.privateKey, digest);

    static const SignedDigest& instance() {
        static const SignedDigest signedDigest;
        return signedDigest;
    }
};

// A 60 MB file of random bytes, written once per program.
struct SdkSizedFile {
    test::TempDir directory;
    std::filesystem::path path = directory.path() / "sdk.zip";

    SdkSizedFile() {
        std::mt19937_64 random(7);
        std::string bytes(fileBytes, '\0');
        for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const std::uint64_t word = random();
            std::memcpy(bytes.data() + i, &word, 8);
        }
        test::writeFile(path, bytes);
    }

    static const SdkSizedFile& instance() {
        static const SdkSizedFile file;
        return file;
    }
};

using KeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using ContextPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

KeyPtr publicKey(const std::string& raw) {
    return KeyPtr(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytesOf(raw), raw.size()), EVP_PKEY_free);
}

bool bareVerify(EVP_PKEY* key, const SignedDigest& s) {
    ContextPtr context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    return EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key) == 1 &&
           EVP_DigestVerify(context.get(), bytesOf(s.signature), s.signature.size(), bytesOf(s.digest),
                            s.digest.size()) == 1;
}

void SignatureCheck(benchmark::State& state) {
    const SignedDigest& s = SignedDigest::instance();
    for (auto _ : state)
        if (!ed25519::verify(s.keys.publicKey, s.digest, s.signature)) state.SkipWithError("no match");
    state.SetItemsProcessed(state.iterations());
}

void BareEvpVerify(benchmark::State& state) {
    const SignedDigest& s = SignedDigest::instance();
    for (auto _ : state) {
        KeyPtr key = publicKey(s.keys.publicKey);
        if (!key || !bareVerify(key.get(), s)) state.SkipWithError("no match");
    }
    state.SetItemsProcessed(state.iterations());
}

void BareEvpVerifyKeyReady(benchmark::State& state) {
    const SignedDigest& s = SignedDigest::instance();
    KeyPtr key = publicKey(s.keys.publicKey);
    for (auto _ : state)
        if (!bareVerify(key.get(), s)) state.SkipWithError("no match");
    state.SetItemsProcessed(state.iterations());
}

void Sha256OfFile(benchmark::State& state) {
    const SdkSizedFile& file = SdkSizedFile::instance();
    for (auto _ : state) benchmark::DoNotOptimize(Sha256::ofFile(file.path));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileBytes));
}

void BareEvpFileDigest(benchmark::State& state) {
    const SdkSizedFile& file = SdkSizedFile::instance();
    std::vector<unsigned char> buffer(64 * 1024);
    for (auto _ : state) {
        const int fd = ::open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
        ContextPtr context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
        ssize_t count;
        while ((count = ::read(fd, buffer.data(), buffer.size())) > 0)
            EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(count));
        ::close(fd);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(context.get(), digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileBytes));
}

void OpensslDgst(benchmark::State& state) {
    const std::string command = "openssl dgst -sha256 '" + SdkSizedFile::instance().path.string() + "' > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("openssl dgst failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fileBytes));
}

BENCHMARK(SignatureCheck);
BENCHMARK(BareEvpVerify);
BENCHMARK(BareEvpVerifyKeyReady);
BENCHMARK(Sha256OfFile)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BareEvpFileDigest)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(OpensslDgst)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SdkSizedFile::instance();
    bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    const auto& cpu = reporter.cpuSeconds;
    const auto& real = reporter.realSeconds;
    std::printf("\n");
    if (cpu.count("SignatureCheck"))
        std::printf("signature check of one digest: %.1f us\n", cpu.at("SignatureCheck") * 1e6);
    if (real.count("Sha256OfFile"))
        std::printf("SHA-256 of a %.0f MB file: %.1f ms, %.0f MB/s\n", fileBytes / 1e6, real.at("Sha256OfFile") * 1e3,
                    fileBytes / 1e6 / real.at("Sha256OfFile"));
    struct Pair {
        const char* subject;
        const char* reference;
        const std::map<std::string, double>* times;
    };
    const Pair pairs[] = {
        {"SignatureCheck", "BareEvpVerify", &cpu},
        {"SignatureCheck", "BareEvpVerifyKeyReady", &cpu},
        {"Sha256OfFile", "BareEvpFileDigest", &real},
        {"Sha256OfFile", "OpensslDgst", &real},
    };
    std::printf("ratio (time per call, subject / reference; CPU time for signatures, real time for files):\n");
    for (const Pair& p : pairs) {
        if (!p.times->count(p.subject) || !p.times->count(p.reference)) continue;
        std::printf("  %-16s / %-22s = %6.2fx\n", p.subject, p.reference, p.times->at(p.subject) / p.times->at(p.reference));
    }
    benchmark::Shutdown();
}
