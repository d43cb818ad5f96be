/*
 * Checks mimeTypeFor from two sides. Two hand-written tables fix the full content type, charset
 * included, for sample paths, while a third test walks mimeEntries() and compares it with the list
 * installed on the machine. That test gets its reference map from referenceTypes() and uses
 * mediaTypeOf() to drop parameters before comparing. It skips itself when the list yields nothing,
 * which leaves the two tables as the check.
 */
#include "app/server/mime_types.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

using namespace brevina;

// Only the text after the last dot of the last component decides: "archive.tar.gz" counts as gz
// and "app.js.map" as map. A leading dot alone starts no extension, so ".bashrc" gets the fallback
// application/octet-stream while ".hidden.txt" is text/plain. A trailing dot, an unknown extension
// and an empty path get the same fallback.
TEST(MimeTypesTest, MapsTheExtensionOfTheLastComponent) {
    struct Case {
        std::string path;
        std::string type;
    };
    const Case cases[] = {
        {"/a/b/clip.mp4", "video/mp4"},
        {"movie.webm", "video/webm"},
        {"x.mov", "video/quicktime"},
        {"x.avi", "video/x-msvideo"},
        {"x.mkv", "video/x-matroska"},
        {"x.mp3", "audio/mpeg"},
        {"x.wav", "audio/wav"},
        {"x.ogg", "audio/ogg"},
        {"x.m4a", "audio/mp4"},
        {"PHOTO.JPG", "image/jpeg"},
        {"x.jpeg", "image/jpeg"},
        {"x.png", "image/png"},
        {"x.gif", "image/gif"},
        {"x.webp", "image/webp"},
        {"x.svg", "image/svg+xml"},
        {"favicon.ico", "image/x-icon"},
        {"x.pdf", "application/pdf"},
        {"x.doc", "application/msword"},
        {"x.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"x.xls", "application/vnd.ms-excel"},
        {"x.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"x.ppt", "application/vnd.ms-powerpoint"},
        {"x.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
        {"index.html", "text/html; charset=utf-8"},
        {"INDEX.HTM", "text/html; charset=utf-8"},
        {"x.css", "text/css; charset=utf-8"},
        {"x.js", "application/javascript; charset=utf-8"},
        {"x.mjs", "application/javascript; charset=utf-8"},
        {"x.json", "application/json; charset=utf-8"},
        {"app.js.map", "application/json"},
        {"x.xml", "application/xml"},
        {"x.woff", "font/woff"},
        {"x.woff2", "font/woff2"},
        {"x.ttf", "font/ttf"},
        {"x.otf", "font/otf"},
        {"x.eot", "application/vnd.ms-fontobject"},
        {"x.zip", "application/zip"},
        {"x.tar", "application/x-tar"},
        {"archive.tar.gz", "application/gzip"},
        {"x.txt", "text/plain"},
        {"x.csv", "text/csv"},
        {"README.md", "text/markdown"},
        {"Makefile", "application/octet-stream"},
        {".bashrc", "application/octet-stream"},
        {".hidden.txt", "text/plain"},
        {"name.", "application/octet-stream"},
        {"x.exe", "application/octet-stream"},
        {"dir.mp4/file", "application/octet-stream"},  // only the last component counts
        {"", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(mimeTypeFor(c.path), c.type);
    }
}

// The charset is part of the expected string: captions in .srt must carry utf-8, although .txt in
// the table above is plain text/plain without one.
TEST(MimeTypesTest, KnowsWhatCoursesServe) {
    struct Case {
        std::string path;
        std::string type;
    };
    const Case cases[] = {
        {"lib/pdf.worker.wasm", "application/wasm"},
        {"captions.en.vtt", "text/vtt; charset=utf-8"},
        {"captions.SRT", "text/plain; charset=utf-8"},
        {"hls/index.m3u8", "application/vnd.apple.mpegurl"},
        {"hls/seg-001.ts", "video/mp2t"},
        {"dash/chunk-1.m4s", "video/iso.segment"},
        {"dash/manifest.mpd", "application/dash+xml"},
        {"x.aac", "audio/aac"},
        {"x.opus", "audio/ogg"},
        {"x.flac", "audio/flac"},
        {"x.oga", "audio/ogg"},
        {"x.avif", "image/avif"},
        {"site.webmanifest", "application/manifest+json"},
        {"model.glb", "model/gltf-binary"},
        {"model.gltf", "model/gltf+json"},
    };
    // The trace puts the path into a failure message, and EXPECT_EQ lets the remaining cases run
    // after a mismatch.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(mimeTypeFor(c.path), c.type);
    }
}

namespace {

// Debian's media-types list (/etc/mime.types): extension → media type.
std::map<std::string, std::string> referenceTypes() {
    std::map<std::string, std::string> types;
    // If the file cannot be opened, the stream starts out failed, the loop never runs and the map
    // comes back empty, which the caller takes as the sign to skip.
    std::ifstream in("/etc/mime.types");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string type, extension;
        // The first word is the type and the words after it are its extensions, so a type listed
        // without extensions adds nothing. emplace keeps the first type when an extension turns up
        // again later in the list.
        words >> type;
        while (words >> extension) types.emplace(extension, type);
    }
    return types;
}

// Cuts at the first semicolon: "text/css; charset=utf-8" becomes "text/css". Without a semicolon
// find returns npos, and substr then yields the whole string.
std::string mediaTypeOf(std::string_view contentType) {
    return std::string(contentType.substr(0, contentType.find(';')));
}

}  // namespace

// Every extension of the table names the type that Debian's list gives it,
// apart from the few below, where the base table's strings or the web's usage
// differ from that list on purpose.
TEST(MimeTypesTest, AgreesWithDebiansMediaTypesList) {
    const std::map<std::string, std::string> reference = referenceTypes();
    if (reference.empty()) GTEST_SKIP() << "/etc/mime.types (package media-types) is missing";

    // These types are pinned here, so changing one of them in the table also means changing it
    // here.
    const std::map<std::string, std::string> deliberate = {
        {"wav", "audio/wav"},                           // the list: audio/x-wav
        {"ico", "image/x-icon"},                        // the list: image/vnd.microsoft.icon
        {"js", "application/javascript"},               // the list: text/javascript
        {"mjs", "application/javascript"},              // the list: text/javascript
        {"map", "application/json"},                    // not in the list
        {"ts", "video/mp2t"},                           // the list: Qt Linguist; nginx: video/mp2t
    };
    for (const MimeEntry& entry : mimeEntries()) {
        SCOPED_TRACE(std::string(entry.extension));
        const std::string extension(entry.extension);
        // Sends each entry back through the lookup and compares the full string, parameters
        // included. Two entries with the same extension but different types would fail here.
        EXPECT_EQ(mimeTypeFor("X." + extension), entry.type) << "found whatever the case";
        const auto exception = deliberate.find(extension);
        if (exception != deliberate.end()) {
            EXPECT_EQ(mediaTypeOf(entry.type), exception->second);
            // An exception must not reach the lookup below: "map" has no line in the list and
            // would end the test there.
            continue;
        }
        const auto found = reference.find(extension);
        // ASSERT, not EXPECT, because the next line dereferences the iterator. The first extension
        // missing from the list therefore ends the test, and later entries stay unchecked.
        ASSERT_NE(found, reference.end()) << "not in /etc/mime.types";
        EXPECT_EQ(mediaTypeOf(entry.type), found->second);
    }
}
