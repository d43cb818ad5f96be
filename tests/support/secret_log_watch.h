// Watches every log line of a test program for the secrets its tests used
// (keys, ivs, stream tokens, signed query strings). Registered once as a
// GoogleTest environment; at the end of the program it drains the lines still
// queued from other threads and fails when any line holds a secret.
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/logging/logger.h"

namespace brevina::test {

class SecretLogWatch : public ::testing::Environment {
public:
    // The watch of this program, registered on first use (before RUN_ALL_TESTS
    // when called from a namespace-scope initialiser).
    static SecretLogWatch& instance() {
        static auto* watch = static_cast<SecretLogWatch*>(::testing::AddGlobalTestEnvironment(new SecretLogWatch()));
        return *watch;
    }
    // A text that no log line may contain (at least 8 characters, so that it
    // cannot match by chance).
    static void remember(std::string secret) {
        if (secret.size() >= 8) instance().m_secrets.push_back(std::move(secret));
    }

    void SetUp() override {
        m_listener = Logger::addListener([this](const std::string& line) { m_lines.push_back(line); });
    }
    void TearDown() override {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        Logger::removeListener(m_listener);
        EXPECT_FALSE(m_lines.empty()) << "no log line was written: the watch saw nothing";
        for (const std::string& line : m_lines)
            for (const std::string& secret : m_secrets)
                EXPECT_EQ(line.find(secret), std::string::npos) << "a log line holds a secret: " << line;
    }

private:
    std::vector<std::string> m_secrets;
    std::vector<std::string> m_lines;
    int m_listener = 0;
};

}  // namespace brevina::test
