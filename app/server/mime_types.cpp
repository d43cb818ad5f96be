#include "app/server/mime_types.h"

#include <span>
#include <string>
#include <unordered_map>

namespace brevina {

namespace {

constexpr std::string_view unknownType = "application/octet-stream";

// The base table first; then what web courses also serve (players, captions,
// streaming pieces, WebAssembly, 3D models, office and e-book documents),
// each as Debian's media-types list names it, except "ts": that list gives
// Qt Linguist files, browsers and nginx give MPEG transport streams (HLS
// segments). The added text types say UTF-8, so that captions and calendars
// decode the same on every machine; the base table's strings stay as they are.
constexpr MimeEntry entries[] = {
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
    {"mov", "video/quicktime"},
    {"avi", "video/x-msvideo"},
    {"mkv", "video/x-matroska"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"m4a", "audio/mp4"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"pdf", "application/pdf"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"html", "text/html; charset=utf-8"},
    {"htm", "text/html; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"js", "application/javascript; charset=utf-8"},
    {"mjs", "application/javascript; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"xml", "application/xml"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"eot", "application/vnd.ms-fontobject"},
    {"map", "application/json"},  // source maps: JSON, but without a charset
    {"zip", "application/zip"},
    {"tar", "application/x-tar"},
    {"gz", "application/gzip"},
    {"txt", "text/plain"},
    {"csv", "text/csv"},
    {"md", "text/markdown"},

    {"wasm", "application/wasm"},
    {"vtt", "text/vtt; charset=utf-8"},
    {"srt", "text/plain; charset=utf-8"},
    {"m3u8", "application/vnd.apple.mpegurl"},
    {"ts", "video/mp2t"},
    {"m4s", "video/iso.segment"},
    {"mpd", "application/dash+xml"},
    {"m4v", "video/mp4"},
    {"ogv", "video/ogg"},
    {"mpg", "video/mpeg"},
    {"mpeg", "video/mpeg"},
    {"aac", "audio/aac"},
    {"opus", "audio/ogg"},
    {"flac", "audio/flac"},
    {"oga", "audio/ogg"},
    {"avif", "image/avif"},
    {"apng", "image/apng"},
    {"jxl", "image/jxl"},
    {"bmp", "image/bmp"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"webmanifest", "application/manifest+json"},
    {"jsonld", "application/ld+json"},
    {"xhtml", "application/xhtml+xml"},
    {"glb", "model/gltf-binary"},
    {"gltf", "model/gltf+json"},
    {"ics", "text/calendar; charset=utf-8"},
    {"rtf", "application/rtf"},
    {"epub", "application/epub+zip"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
};

const std::unordered_map<std::string_view, std::string_view>& mimeTable() {
    static const std::unordered_map<std::string_view, std::string_view> table = [] {
        std::unordered_map<std::string_view, std::string_view> byExtension;
        for (const MimeEntry& entry : entries) byExtension.emplace(entry.extension, entry.type);
        return byExtension;
    }();
    return table;
}

std::string_view extensionOf(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

}  // namespace

std::span<const MimeEntry> mimeEntries() { return entries; }

std::string_view mimeTypeFor(std::string_view path) {
    std::string extension(extensionOf(path));
    // No known extension is longer; a longer one need not be lower-cased.
    if (extension.empty() || extension.size() > 16) return unknownType;
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto& table = mimeTable();
    const auto found = table.find(extension);
    return found == table.end() ? unknownType : found->second;
}

}  // namespace brevina
