// Stored records and log files are outside input: decrypting arbitrary text
// must raise or succeed, never crash, and what decrypts must re-encrypt to
// the same plaintext.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "app/storage/base64.h"
#include "app/storage/crypto_service.h"
#include "tests/support/run_now.h"

using namespace brevina;

namespace {

const CryptoService& crypto() {
    static CryptoService* service = [] {
        auto* s = new CryptoService("Brv7Lm5s");
        test::runNow(s->init());
        if (!s->isInitialized()) std::abort();
        return s;
    }();
    return *service;
}

void checkText(std::string_view ciphertext) {
    std::string plaintext;
    try {
        plaintext = crypto().decryptTextNow(ciphertext);
    } catch (const std::exception&) {
        return;
    }
    if (crypto().decryptTextNow(crypto().encryptTextNow(plaintext)) != plaintext) std::abort();
    try {
        Json value = crypto().decryptJsonNow(ciphertext);
        // Any parsed value serialises again (the text was valid UTF-8).
        (void)value.dump();
    } catch (const std::exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        // The input as the file's text: mostly rejected by the base64 check.
        checkText(input);
        if (auto bytes = base64::decode(input); bytes && base64::decode(base64::encode(*bytes)) != bytes) std::abort();
    } else {
        // The input as raw ciphertext bytes, cut to whole blocks: reaches the
        // padding and UTF-8 checks.
        checkText(base64::encode(input.substr(0, input.size() / 16 * 16)));
    }
    return 0;
}
