// The mirror list: the built-in hosts, the run-time replacement and which URLs it accepts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "app/config/mirror_list.h"
#include "tests/storage/log_capture.h"

using namespace brevina;

namespace {

// Sets or unsets BREVINA_CONFIG_MIRRORS for one scope.
class ScopedMirrorsSetting {
public:
    explicit ScopedMirrorsSetting(const char* value) {
        // The old value is copied into a string before the variable is changed, because setenv and
        // unsetenv may invalidate the pointer that getenv returned. A null value stands for unset,
        // which is a different case from an empty string.
        if (const char* old = std::getenv(configMirrorsVariable)) m_previous = old;
        if (value)
            setenv(configMirrorsVariable, value, 1);
        else
            unsetenv(configMirrorsVariable);
    }
    ~ScopedMirrorsSetting() {
        if (m_previous)
            setenv(configMirrorsVariable, m_previous->c_str(), 1);
        else
            unsetenv(configMirrorsVariable);
    }

private:
    // Empty when the variable did not exist before, so the destructor knows whether to restore a
    // value, possibly an empty one, or to remove the variable.
    std::optional<std::string> m_previous;
};

const std::string documentPath(configDocumentPath);

}  // namespace

TEST(MirrorListTest, BuiltInListHasEightHttpsMirrorsPrimaryFirst) {
    const auto urls = mirrorUrlsFromHosts();
    ASSERT_EQ(urls.size(), 8u);
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        EXPECT_TRUE(url.starts_with("https://"));
        EXPECT_TRUE(url.ends_with(".invalid" + documentPath)) << "an unconfigured build trusts no real host";
    }
    // The text splits at its commas into four pieces: two hosts with spaces around them, which are
    // trimmed, and two empty ones, which are dropped.
    EXPECT_EQ(mirrorUrlsFromHosts(" one.example , two.example,,"),
              (std::vector<std::string>{"https://one.example" + documentPath, "https://two.example" + documentPath}));
}

TEST(MirrorListTest, AcceptsHttpsAndPlainHttpOnlyToLoopback) {
    struct Case {
        const char* url;
        bool accepted;
    };
    const Case cases[] = {
        {"https://cdn.example.com/doc", true},
        {"HTTPS://cdn.example.com/doc", true},
        {"http://127.0.0.1:8080/doc", true},
        {"http://127.9.8.7/doc", true},
        {"http://[::1]:9000/doc", true},
        {"http://localhost:9000/doc", true},
        {"http://LocalHost/doc", true},
        {"http://cdn.example.com/doc", false},
        {"http://128.0.0.1/doc", false},
        {"http://10.0.0.1/doc", false},
        {"http://127.0.0.1.evil.example/doc", false},
        {"http://localhost.evil.example/doc", false},
        {"ftp://127.0.0.1/doc", false},
        {"file:///etc/passwd", false},
        {"https:///no-host", false},
        {"not a url", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(isAcceptableMirrorUrl(c.url), c.accepted);
    }
}

TEST(MirrorListTest, RunTimeSettingReplacesTheWholeListAndSkipsUnsafeEntries) {
    struct Case {
        const char* setting;  // nullptr: unset
        std::vector<std::string> expected;
        std::size_t skipLines;
    };
    // Unset, empty and blank settings all give the built-in list. In the long entry the blank
    // piece is dropped silently, the plain HTTP one costs one warning, and two URLs remain in
    // order. When the sole entry is refused the result is empty, with no return to the built-in
    // hosts.
    const std::vector<Case> cases = {
        {nullptr, mirrorUrlsFromHosts(), 0},
        {"", mirrorUrlsFromHosts(), 0},
        {"  ", mirrorUrlsFromHosts(), 0},
        {"http://127.0.0.1:5000/doc", {"http://127.0.0.1:5000/doc"}, 0},
        {" https://a.example/doc , ,http://evil.example/doc,http://localhost:1/doc ",
         {"https://a.example/doc", "http://localhost:1/doc"}, 1},
        {"http://evil.example/doc", {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting ? c.setting : "(unset)");
        ScopedMirrorsSetting setting(c.setting);
        test::LogCapture log;
        EXPECT_EQ(configuredMirrorUrls(), c.expected);
        EXPECT_EQ(log.matching("App [WRN] Mirror list: skipped \"").size(), c.skipLines);
        // A further line is expected just when no URL is left.
        EXPECT_EQ(log.matching("holds no usable URL").size(), c.expected.empty() ? 1u : 0u);
    }
}
