// The connection cap stays well below the open-file limit, so that the web
// view and the files being served always have descriptors left.
#include <gtest/gtest.h>

#include "app/http/connection_limits.h"
#include "app/server/open_file_limit.h"

using namespace brevina;

TEST(OpenFileLimit, TheCapTakesAtMostAQuarterOfTheLimit) {
    struct Case {
        rlim_t limit;
        std::size_t cap;
    };
    const Case cases[] = {
        {RLIM_INFINITY, connectionCap}, {1048576, connectionCap}, {1024, 256}, {400, 100}, {40, 16},
    };
    for (const Case& c : cases) EXPECT_EQ(connectionCapUnder(c.limit), c.cap) << c.limit;
}

TEST(OpenFileLimit, RaisesTheSoftLimitToTheHardOne) {
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit lowered = before;
    lowered.rlim_cur = std::min<rlim_t>(1024, before.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    EXPECT_EQ(raiseOpenFileLimit(), before.rlim_max);
    rlimit after{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
    EXPECT_EQ(after.rlim_cur, before.rlim_max);
}
