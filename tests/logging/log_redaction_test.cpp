// Every log line loses the query of each url in it and the token of each
// stream URL, wherever they appear; everything else stays as written.
#include <gtest/gtest.h>

#include "app/logging/log_redaction.h"
#include "app/logging/logger.h"
#include "tests/storage/log_capture.h"

using namespace brevina;

TEST(LogRedaction, MasksUrlQueriesAndStreamTokens) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A masked query keeps its question mark and ends at a space or a '#', so ?k=1#frag turns into
    // ?…#frag. Even a token as short as abc is cut, while /stream/ with nothing after it stays as
    // it is, and so does a question mark outside a url.
    const Case cases[] = {
        {"Stream source https://cdn.example/v/a.mp4?sig=abc&exp=1 failed: 403",
         "Stream source https://cdn.example/v/a.mp4?\u2026 failed: 403"},
        {"GET \"http://h/x?k=1#frag\" and https://h/y?z", "GET \"http://h/x?\u2026#frag\" and https://h/y?\u2026"},
        {"Error handling /stream/0123456789abcdef0123456789abcdef/seg___1.ts (3ms): boom",
         "Error handling /stream/\u2026/seg___1.ts (3ms): boom"},
        {"https://localhost:4321/stream/0123456789abcdef/a.mp4?t=1", "https://localhost:4321/stream/\u2026/a.mp4?\u2026"},
        {"/stream/abc", "/stream/\u2026"},
        {"/stream/", "/stream/"},
        {"no url here? not a query", "no url here? not a query"},
        {"https://cdn.example/plain.mp4 stays", "https://cdn.example/plain.mp4 stays"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(redactSecrets(c.in), c.out) << c.in;
}

// The token sits in the message and the query in the detail, so both parts of the joined line have
// to come out masked.
TEST(LogRedaction, TheLoggerAppliesItToEveryLine) {
    test::LogCapture log;
    Logger::error(LogTag::fileServer, "Error handling /stream/feedface00112233/x.ts", std::string_view("https://a/b?sig=s"));
    // Stops the test when no line matched, because indexing [0] below would then read past the
    // end.
    ASSERT_EQ(log.matching("FileServer [ERR]").size(), 1u);
    EXPECT_EQ(log.matching("FileServer [ERR]")[0], "FileServer [ERR] Error handling /stream/\u2026/x.ts: https://a/b?\u2026");
}
