// CryptoService throughput beside bare OpenSSL on the same bytes.
//
//   encryptJson + decryptJson   vs  EVP AES-256-CBC encrypt + decrypt of the JSON text
//   encryptText + decryptText   vs  the same EVP reference (the cipher path without JSON)
//   Json::dump + Json::parse    the JSON work alone, to show where the time goes
//
// The ratio lines at the end divide each subject's CPU time per call by its reference's.
#include <openssl/evp.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <stdexcept>

#include "app/storage/crypto_service.h"
#include "bench/recording_reporter.h"
#include "tests/support/run_now.h"

using namespace brevina;

namespace {

// Built on the first call and shared by the benchmarks that use the service. The lambda runs
// init() to completion before the pointer is stored, so no caller sees a service that has not been
// through it. It is held by pointer and never deleted, so no destructor runs at exit.
CryptoService& crypto() {
    static CryptoService* service = [] {
        auto* s = new CryptoService("Brv7Lm5s");
        test::runNow(s->init());
        return s;
    }();
    return *service;
}

// A record-like value whose JSON text is about `bytes` long: a list of small objects.
Json recordOfSize(std::size_t bytes) {
    Json value = Json::object();
    value["kind"] = "progress";
    value["items"] = Json::array();
    // A running estimate: the empty record's text, then each item's text as it is added. This
    // avoids dumping the whole record again on every pass.
    std::size_t size = value.dump().size();
    for (int i = 0; size < bytes; ++i) {
        // The escaped bytes are one two-byte UTF-8 letter, so the text is not pure ASCII. Quarters
        // are exact in binary: item 3 gets done = true and score 0.75.
        Json item = {{"id", i}, {"title", "Lesson " + std::to_string(i) + " \xc3\xa9tude"}, {"done", i % 3 == 0},
                     {"score", i * 0.25}};
        // The extra 1 is the comma between items. It has to be measured here, before the move
        // below takes the item's contents.
        size += item.dump().size() + 1;
        value["items"].push_back(std::move(item));
    }
    return value;
}

// Bare EVP: one fresh context per call, as the service does.
std::string evp(const std::string& in, bool encrypt) {
    // 32 key characters and 16 IV characters, the sizes AES-256-CBC reads; the extra array element
    // holds the literal's terminating zero.
    static const unsigned char key[33] = "8a6f7f905bef233e34bd5b661a1edbb7";
    static const unsigned char iv[17] = "fb886adfd4d73757";
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(ctx, EVP_aes_256_cbc(), nullptr, key, iv, encrypt);
    // Padding adds 1 to 16 bytes, so one spare block is enough. Encrypting 1024 bytes gives n =
    // 1024 and m = 16, 1040 in all; decrypting those gives n = 1024 and m = 0.
    std::string out(in.size() + 16, '\0');
    int n = 0, m = 0;
    EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
                     reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size()));
    EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

void JsonRoundTrip(benchmark::State& state) {
    // Built before the loop, so generating the record is not timed.
    const Json value = recordOfSize(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        std::string text = test::runNow(crypto().encryptJson(value));
        Json back = test::runNow(crypto().decryptJson(text));
        benchmark::DoNotOptimize(back);
    }
    // Counts the plain JSON text once per round trip, though each pass both encrypts and decrypts
    // it.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * value.dump().size()));
}

void TextRoundTrip(benchmark::State& state) {
    const std::string text = recordOfSize(static_cast<std::size_t>(state.range(0))).dump();
    for (auto _ : state) {
        std::string cipher = test::runNow(crypto().encryptText(text));
        std::string back = test::runNow(crypto().decryptText(cipher));
        benchmark::DoNotOptimize(back);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BareEvpRoundTrip(benchmark::State& state) {
    const std::string text = recordOfSize(static_cast<std::size_t>(state.range(0))).dump();
    for (auto _ : state) {
        // The inner call encrypts, the outer one decrypts. recordOfSize is deterministic, so the
        // text equals TextRoundTrip's for the same argument.
        std::string back = evp(evp(text, true), false);
        benchmark::DoNotOptimize(back);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void JsonDumpParseOnly(benchmark::State& state) {
    const Json value = recordOfSize(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        // The dump stays inside the loop because serialising is half of what is measured.
        Json back = Json::parse(value.dump());
        benchmark::DoNotOptimize(back);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * value.dump().size()));
}

// The argument becomes part of the reported name: 256 * 1024 yields "JsonRoundTrip/262144", the
// form main looks up.
BENCHMARK(JsonRoundTrip)->Arg(1024)->Arg(256 * 1024);
BENCHMARK(TextRoundTrip)->Arg(1024)->Arg(256 * 1024);
BENCHMARK(BareEvpRoundTrip)->Arg(1024)->Arg(256 * 1024);
BENCHMARK(JsonDumpParseOnly)->Arg(1024)->Arg(256 * 1024);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Creates the service now, so its initialisation does not fall into the first timed benchmark.
    crypto();
    bench::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::pair<const char*, const char*> pairs[] = {
        {"JsonRoundTrip/1024", "BareEvpRoundTrip/1024"},
        {"JsonRoundTrip/262144", "BareEvpRoundTrip/262144"},
        {"TextRoundTrip/1024", "BareEvpRoundTrip/1024"},
        {"TextRoundTrip/262144", "BareEvpRoundTrip/262144"},
        {"JsonDumpParseOnly/262144", "BareEvpRoundTrip/262144"},
    };
    const auto& cpu = reporter.cpuSeconds;
    std::printf("\nratio (CPU time per call, subject / reference; the work is compute-bound):\n");
    for (const auto& [subject, reference] : pairs) {
        // A benchmark left out by a command-line filter has no entry, and at() would throw on it,
        // so its pairs are skipped.
        if (!cpu.count(subject) || !cpu.count(reference)) continue;
        // Above 1 the subject is slower: 3 us against 2 us prints 1.50x.
        std::printf("  %-26s / %-24s = %6.2fx\n", subject, reference, cpu.at(subject) / cpu.at(reference));
    }
    benchmark::Shutdown();
}
