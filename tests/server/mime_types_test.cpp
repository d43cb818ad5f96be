#include "app/server/mime_types.h"

#include <gtest/gtest.h>

#include <string>

using namespace brevina;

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
