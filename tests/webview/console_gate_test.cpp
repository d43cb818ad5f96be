// What of a page's console reaches the log: cut, escaped and rate-limited.
#include "app/webview/console_gate.h"

#include <gtest/gtest.h>

using namespace brevina;
using namespace std::chrono_literals;

TEST(ConsoleGate, MessagesAreCutOnACharacterBoundaryAndCannotForgeLines) {
    struct Case {
        const char* name;
        std::string text;
        std::string logged;
    };
    // The limit comes from the gate, but the expected markers below spell out 8192 and 8191, so a
    // change to maxMessageBytes means changing those texts as well.
    const std::string limit(ConsoleGate::maxMessageBytes, 'x');
    const Case cases[] = {
        {"plain", "hello", "hello"},
        {"line breaks", "one\nAppShell [ERR] forged\r\ntwo", "one\\nAppShell [ERR] forged\\r\\ntwo"},
        {"exactly the limit", limit, limit},
        {"one byte over", limit + "y", limit + " [cut at 8192 bytes]"},
        // A two-byte character across the limit goes whole, not half.
        {"character across the limit", std::string(ConsoleGate::maxMessageBytes - 1, 'x') + "\xC3\xA9",
         std::string(ConsoleGate::maxMessageBytes - 1, 'x') + " [cut at 8191 bytes]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConsoleGate::loggable(c.text), c.logged);
    }
    // Each line break kept grows to two bytes when escaped. At most 2 * 8192 bytes can result,
    // plus the 20 bytes of the cut marker, which the slack of 32 covers.
    const std::string huge = ConsoleGate::loggable(std::string(1 << 20, '\n'));
    EXPECT_LT(huge.size(), 2 * ConsoleGate::maxMessageBytes + 32);
    EXPECT_EQ(huge.find('\n'), std::string::npos);
}

TEST(ConsoleGate, AFloodIsCutToTheRateAndCountedOnce) {
    ConsoleGate gate;
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    int logged = 0;
    // The calls are 1 ms apart, so all 250 fall within the first second: 100 are logged and 150
    // dropped, with no notice while the flood lasts.
    for (int i = 0; i < 250; ++i) {
        const auto admitted = gate.admit("line", start + std::chrono::milliseconds(i));
        EXPECT_FALSE(admitted.droppedNotice);
        if (admitted.text) ++logged;
    }
    EXPECT_EQ(logged, ConsoleGate::maxMessagesPerSecond);

    // The next second logs again, after one line that counts what was dropped.
    const auto next = gate.admit("again", start + 1s);
    ASSERT_TRUE(next.droppedNotice);
    EXPECT_EQ(*next.droppedNotice, "150 console messages dropped (more than 100 in a second)");
    EXPECT_EQ(next.text, "again");
    // The notice at one second used up the count, so a later message brings no second one.
    EXPECT_FALSE(gate.admit("quiet", start + 3s).droppedNotice);
}
