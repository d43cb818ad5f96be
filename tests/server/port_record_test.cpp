/*
 * Checks that readRecordedPort accepts only a whole number from 1024 to 65535, with or without a
 * final newline, and that it reads back what recordPort writes.
 */
#include "app/server/port_record.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/run_loop.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

using namespace brevina;

// Only a record that names a port the system could have handed out counts;
// anything else means "let the system pick".
TEST(PortRecordTest, ReadsOnlyAUsablePort) {
    struct Case {
        std::optional<std::string> content;  // absent: no file
        std::optional<int> port;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt}, {"43123\n", 43123},        {"43123", 43123},       {"65535\n", 65535},
        {"1024\n", 1024},             {"1023\n", std::nullopt},  {"0\n", std::nullopt},  {"65536\n", std::nullopt},
        {"-1\n", std::nullopt},       {"", std::nullopt},        {"43a\n", std::nullopt}, {"4312 3\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content.value_or("<none>"));
        // A fresh directory for each case keeps one record from leaking into the next, which the
        // case without a file depends on.
        test::TempDir root;
        if (c.content) test::writeFile(portRecordPath(root.path()), *c.content);
        EXPECT_EQ(test::runTask(readRecordedPort(root.path())), c.port);
    }
}

TEST(PortRecordTest, AWrittenPortReadsBack) {
    test::TempDir root;
    test::runTask(recordPort(root.path(), 40211));
    // Pins the exact bytes as well, since a round trip alone would not notice a changed format.
    EXPECT_EQ(test::readFile(portRecordPath(root.path())), "40211\n");
    EXPECT_EQ(test::runTask(readRecordedPort(root.path())), 40211);
}
