// Percent-decoding and the path rules of the file routes on hostile input: a
// decoded path either raises, names no file, or stays below its root with no
// ".." segment and no NUL byte. (The "/__custom/" rule is the keepAll rule
// below the file-system root.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/server/percent_decoding.h"
#include "app/server/route_table.h"
#include "app/storage/storage_paths.h"

namespace {

void checkBelow(const std::filesystem::path& root, const std::filesystem::path& path) {
    const std::string text = path.string();
    if (text.compare(0, root.string().size(), root.string()) != 0) std::abort();
    for (const auto& part : path)
        if (part == "..") std::abort();
    if (text.find('\0') != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const brevina::Route route = brevina::matchRoute(input);
    std::string decoded;
    try {
        decoded = brevina::percentDecodeComponent(route.kind == brevina::RouteKind::notFound ? input : route.rest);
    } catch (const brevina::PercentDecodingError&) {
        return 0;
    }
    const std::filesystem::path root = "/srv/root";
    for (auto rule : {brevina::SegmentRule::keepAll, brevina::SegmentRule::sanitizeAllButLast})
        if (const auto path = brevina::plainFilePathBelow(root, decoded, rule)) checkBelow(root, *path);
    return 0;
}
