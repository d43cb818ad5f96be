// The path rules of local storage on arbitrary keys and relative paths: every
// path stays below its base directory, and sanitised segments hold only the
// allowed characters, one per UTF-16 code unit.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/storage/storage_paths.h"
#include "app/storage/utf8.h"

using namespace brevina;
namespace fs = std::filesystem;

namespace {

const fs::path base = "/support/projects";

void requireBelowBase(const fs::path& path) {
    const std::string text = path.native();
    if (text.find('\0') != std::string::npos) std::abort();
    auto component = path.begin();
    for (const fs::path& part : base) {
        if (component == path.end() || *component != part) std::abort();
        ++component;
    }
    for (; component != path.end(); ++component)
        if (*component == "..") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string sanitized = sanitizeSegment(input);
    if (sanitized.size() != utf8::utf16Length(input)) std::abort();
    for (char c : sanitized)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            std::abort();

    const fs::path record = recordPathBelow(base, input);
    requireBelowBase(record);
    if (!record.filename().native().ends_with(".enc")) std::abort();

    for (SegmentRule rule : {SegmentRule::keepAll, SegmentRule::sanitizeAllButLast}) {
        if (auto path = plainFilePathBelow(base, input, rule)) requireBelowBase(*path);
    }
    return 0;
}
