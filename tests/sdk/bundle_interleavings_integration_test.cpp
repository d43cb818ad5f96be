// Changes of one SDK that meet: they run one after another, a background
// update never replaces the bundle of a page that is shown, and READY
// confirms only the bundle that was launched.
#include "app/runtime/async_scope.h"
#include "tests/sdk/sdk_manager_fixture.h"

using namespace brevina;
using namespace brevina::test;

namespace {

class BundleInterleavingsTest : public SdkManagerTest {
protected:
    // v1 sent READY, v2 was installed and its first launch began.
    void launchedV2OnProbation() {
        installV1();
        runTask(manager.beginLaunch(reader()));
        runTask(manager.confirmLaunch("reader"));
        publish("reader.zip", bundle("v2"));
        ASSERT_TRUE(ensure(reader()));
        runTask(manager.beginLaunch(reader()));
        ASSERT_EQ(installedVersion(), "<html>v2</html>");
    }
    SdkJournal journal() { return readJournalNow(readerJournal()).value(); }
    // The next start of the program.
    void restart() {
        SdkManager next{storage, createHttpClient(2s, 5s), SignaturePolicy{}};
        runTask(next.removeInterruptedInstalls());
    }
};

}  // namespace

TEST_F(BundleInterleavingsTest, ARollbackDoesNotWaitForABackgroundDownloadAndTheDownloadReplacesNothing) {
    launchedV2OnProbation();
    publish("reader.zip", bundle("v3"));
    mirror->setMode("stall");  // the archive's body stops half-way: the download waits for its 5 s time-out

    AsyncScope background(nullptr);
    bool updated = false;
    auto update = [&]() -> Task<void> {
        co_await manager.ensureAll({reader()});
        updated = true;
    };
    background.spawn(update());
    runLoopUntil([&] { return !mirror->requests().empty() && mirror->requests().back()["method"] == "GET"; }, 5s);

    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(runTask(manager.rollBack(reader(), "it sent no READY within 15 s")));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s) << "the rollback did not wait for the download";
    EXPECT_FALSE(updated);
    EXPECT_EQ(installedVersion(), "<html>v1</html>");

    ASSERT_TRUE(runLoopUntil([&] { return updated; }, 20s));
    EXPECT_EQ(installedVersion(), "<html>v1</html>");
    EXPECT_FALSE(journal().isBlocked(mirrorEtag("reader.zip")));
    EXPECT_FALSE(journal().operation);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(BundleInterleavingsTest, ABackgroundUpdateUnderAShownPageWaitsForTheNextStartAndAnOldReadyConfirmsNothing) {
    installV1();
    runTask(manager.beginLaunch(reader()));  // v1's page is shown
    runTask(manager.confirmLaunch("reader"));
    publish("reader.zip", bundle("v2"));

    runTask(manager.ensureAll({reader()}));
    EXPECT_EQ(installedVersion(), "<html>v1</html>") << "not replaced under the page";
    ASSERT_TRUE(journal().operation);
    EXPECT_EQ(journal().operation->step, "waiting");

    // The old page's READY (again): it confirms v1, not the staged v2.
    runTask(manager.confirmLaunch("reader"));
    mirror->clearRequests();
    runTask(manager.ensureAll({reader()}));
    EXPECT_EQ(requestedMethods(), (std::vector<std::string>{"HEAD"})) << "staged already: not downloaded again";

    restart();
    EXPECT_EQ(installedVersion(), "<html>v2</html>");
    const SdkJournal after = journal();
    EXPECT_TRUE(after.probation) << "v2 has yet to send READY";
    EXPECT_FALSE(after.launched);
    EXPECT_EQ(test::readFile(keptDir() / "index.html"), "<html>v1</html>");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(BundleInterleavingsTest, TwoBootsOfOneSdkInstallItOnce) {
    installV1();
    publish("reader.zip", bundle("v2"));
    mirror->clearRequests();
    mirror->configure("rate=8kbit");  // slow enough that the two boots' downloads would overlap

    bool first = false, second = false;
    AsyncScope boots(nullptr);
    auto boot = [&](bool& result) -> Task<void> { result = co_await manager.ensureSdk(reader()); };
    boots.spawn(boot(first));
    boots.spawn(boot(second));
    ASSERT_TRUE(runLoopUntil([&] { return first && second; }, 20s));

    EXPECT_EQ(installedVersion(), "<html>v2</html>");
    EXPECT_EQ(test::readFile(keptDir() / "index.html"), "<html>v1</html>") << "the kept bundle is v1, not v2";
    const SdkJournal after = journal();
    EXPECT_EQ(after.live->etag, mirrorEtag("reader.zip"));
    EXPECT_TRUE(after.probation);
    EXPECT_FALSE(after.operation);
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(BundleInterleavingsTest, ReadyConfirmsTheLaunchedBundleWhileANewerOneWaits) {
    launchedV2OnProbation();
    publish("reader.zip", bundle("v3"));
    runTask(manager.ensureAll({reader()}));  // staged: v2's page is shown
    ASSERT_TRUE(journal().operation);

    runTask(manager.confirmLaunch("reader"));
    EXPECT_FALSE(journal().probation) << "v2 sent READY";

    restart();
    EXPECT_EQ(installedVersion(), "<html>v3</html>");
    EXPECT_EQ(test::readFile(keptDir() / "index.html"), "<html>v2</html>") << "the bundle that sent READY is kept";
}
