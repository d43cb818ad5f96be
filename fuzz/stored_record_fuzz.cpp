// What local storage does with the text of a record file it reads: decrypt,
// parse, and keep only a JSON object. Any text either raises or yields an
// object that stores and reads back as itself. The first byte chooses how the
// rest is used: odd, as the file's text itself (mostly stopped by the base64
// and padding checks); even, as a plaintext that is encrypted first, so that
// the UTF-8 check, the JSON parse and the object check see arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "app/storage/crypto_service.h"
#include "app/storage/local_storage_service.h"

using namespace brevina;

namespace {

const CryptoService& crypto() {
    static CryptoService* service = [] {
        auto* s = new CryptoService("Brv7Lm5s");
        s->initNow();
        if (!s->isInitialized()) std::abort();
        return s;
    }();
    return *service;
}

void checkRecordText(std::string_view text) {
    Json record;
    try {
        record = decodeRecordText(crypto(), text);
    } catch (const std::exception&) {
        return;  // read as "no record", with a log line
    }
    if (!record.is_object()) std::abort();
    // What a save writes for this record reads back unchanged.
    if (decodeRecordText(crypto(), crypto().encryptTextNow(record.dump())) != record) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1)
        checkRecordText(rest);
    else
        checkRecordText(crypto().encryptTextNow(rest));
    return 0;
}
