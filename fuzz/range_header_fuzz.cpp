// The Range header parser on hostile input: it either raises RangeHeaderError
// or gives an answer whose bounds lie inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app/server/range_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < sizeof(std::uint64_t)) return 0;
    std::uint64_t fileSize = 0;
    std::memcpy(&fileSize, data, sizeof fileSize);
    fileSize >>= 1;  // file sizes fit in 63 bits
    const std::string_view header(reinterpret_cast<const char*>(data) + sizeof fileSize, size - sizeof fileSize);
    try {
        const brevina::RangeAnswer answer = brevina::answerRange(header, fileSize);
        if (answer.kind == brevina::RangeAnswerKind::partial) {
            if (answer.first > answer.last || answer.last >= fileSize) std::abort();
            if (answer.length() == 0 || answer.length() > fileSize) std::abort();
        }
        if (!header.starts_with("bytes=") && answer.kind != brevina::RangeAnswerKind::wholeFile) std::abort();
    } catch (const brevina::RangeHeaderError&) {
    }
    return 0;
}
