// The SDK manager against the real brevina-mirror tool over loopback, with
// real storage and real archives in a temporary support directory.
#include <regex>

#include "tests/sdk/sdk_manager_fixture.h"

using namespace brevina;
using namespace brevina::test;

TEST_F(SdkManagerTest, FirstInstallDownloadsUnpacksAndStoresTheEtag) {
    EXPECT_TRUE(ensure(reader()));

    // The fixture's observer drops a status equal to the one before it, so this is the list of
    // changes, not of notifications.
    EXPECT_EQ(recorded, (std::vector<SdkStatus>{S::unknown, S::downloading, S::extracting, S::ready}));
    EXPECT_EQ(installedVersion(), "<html>v1</html>");
    EXPECT_EQ(test::readFile(readerDir() / "js/app.js"), "console.log('v1');");
    // Read the request log before calling mirrorEtag(), which sends a HEAD of its own to the same
    // mirror and would add to the list.
    EXPECT_EQ(requestedMethods(), (std::vector<std::string>{"HEAD", "GET"}));
    const auto record = etagRecord("reader");
    ASSERT_TRUE(record);
    EXPECT_EQ((*record)["etag"], mirrorEtag("reader.zip"));
    // regex_match needs the whole string to fit: a date and time with three or six decimals pass,
    // a trailing zone such as "Z" does not.
    EXPECT_TRUE(std::regex_match((*record)["updatedAt"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(\d{3})?)")))
        << (*record)["updatedAt"];
    EXPECT_TRUE(leftovers().empty());
}

// Mirror faults (transport, status, size, ETags) are in the mirror fault
// table, run against the configuration and the SDK archives alike.
TEST_F(SdkManagerTest, AnInstalledCopyIsRevalidatedAndReplacedOnlyByACompleteNewBundle) {
    // `unchanged` means the stored record equals the one read just before the check; `mirrors`
    // means it holds the tag the mirror gives now.
    enum class Etag { unchanged, mirrors };
    struct Case {
        const char* label;
        std::function<void()> change;
        std::vector<std::string> requests;
        std::string version;  // what index.html says afterwards
        Etag storedEtag;
        std::vector<SdkStatus> statuses;
        std::vector<std::string> logLines;  // fragments, each found once
    };
    // The statuses show how far each attempt got before the old copy was kept. Without an ETag, v2
    // cannot be told from v1, so no GET follows; a 204 stops before extracting; a bad archive is
    // found only while extracting. A missing main file forces a download although the tag still
    // matches.
    const std::vector<Case> cases = {
        {"unchanged archive", [] {}, {"HEAD"}, "v1", Etag::unchanged, {S::unknown, S::ready}, {}},
        {"new archive", [&] { publish("reader.zip", bundle("v2")); }, {"HEAD", "GET"}, "v2", Etag::mirrors,
         {S::unknown, S::downloading, S::extracting, S::ready}, {}},
        {"main file deleted, same ETag", [&] { fs::remove(readerDir() / "index.html"); }, {"HEAD", "GET"}, "v1",
         Etag::mirrors, {S::unknown, S::downloading, S::extracting, S::ready}, {}},
        {"HEAD without ETag", [&] { publish("reader.zip", bundle("v2")); mirror->setEtags(false); }, {"HEAD"}, "v1",
         Etag::unchanged, {S::unknown, S::ready}, {}},
        {"GET answered 204", [&] { publish("reader.zip", bundle("v2")); mirror->setMode("204"); }, {"HEAD", "GET"},
         "v1", Etag::unchanged, {S::unknown, S::downloading, S::ready}, {}},
        {"new archive without the main file",
         [&] { publish("reader.zip", ZipBuilder().file("other.html", "v2")); }, {"HEAD", "GET"}, "v1",
         Etag::unchanged, {S::unknown, S::downloading, S::extracting, S::ready},
         {"SdkManager [ERR] reader: The archive has no main file index.html"}},
        {"damaged archive", [&] { publishBytes("reader.zip", "<html>not an archive</html>"); }, {"HEAD", "GET"}, "v1",
         Etag::unchanged, {S::unknown, S::downloading, S::extracting, S::ready},
         {"SdkManager [ERR] reader: Cannot open ZIP archive"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        installV1();
        // The change has to follow installV1(), which republishes v1, puts the mirror back to
        // normal and clears the request log.
        c.change();
        // Taken after the change and before the check, so a difference can only come from
        // ensure().
        const std::optional<Json> etagBefore = etagRecord("reader");
        test::LogCapture log;

        EXPECT_TRUE(ensure(reader()));

        // This comes before mirrorEtag() below, whose HEAD would be logged as well.
        EXPECT_EQ(requestedMethods(), c.requests);
        EXPECT_EQ(installedVersion(), "<html>" + c.version + "</html>");
        // v2 has no such file, so it would survive if the new bundle were unpacked over the old
        // one.
        EXPECT_EQ(fs::exists(readerDir() / "only-in-v1.txt"), c.version == "v1") << "the bundle is replaced whole";
        EXPECT_EQ(recorded, c.statuses);
        if (c.storedEtag == Etag::unchanged) {
            EXPECT_EQ(etagRecord("reader"), etagBefore);
        } else {
            // mirrorEtag() returns an empty string while the mirror sends no tags, so they are
            // switched on before the comparison.
            mirror->setEtags(true);
            EXPECT_EQ((*etagRecord("reader"))["etag"], mirrorEtag("reader.zip"));
        }
        for (const auto& fragment : c.logLines) EXPECT_EQ(log.matching(fragment).size(), 1u) << fragment;
        // Each expected fragment was found once; equal totals mean that no further error or
        // warning was logged. A case with no fragments must log neither.
        EXPECT_EQ(log.matching("[ERR]").size() + log.matching("[WRN]").size(), c.logLines.size());
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(SdkManagerTest, WithoutACopyAFailedDownloadEndsInError) {
    struct Case {
        const char* label;
        std::function<void()> change;
        bool result;
        std::vector<SdkStatus> statuses;
        std::vector<std::string> logLines;
        bool etagStored;
    };
    // With no copy to fall back on, a missing ETag no longer prevents the download: the bundle is
    // installed, but no tag is stored for it. The other two cases fail at the same points as with
    // a copy, and end in `error` instead of `ready`.
    const std::vector<Case> cases = {
        {"HEAD without ETag", [&] { mirror->setEtags(false); }, true,
         {S::unknown, S::downloading, S::extracting, S::ready}, {}, false},
        {"GET answered 204", [&] { mirror->setMode("204"); }, false, {S::unknown, S::downloading, S::error}, {}, false},
        {"archive without the main file", [&] { publish("reader.zip", ZipBuilder().file("other.html", "x")); }, false,
         {S::unknown, S::downloading, S::extracting, S::error},
         {"SdkManager [ERR] reader: The archive has no main file index.html"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The first case leaves a working bundle behind. Were it not removed, the 204 case would
        // keep that copy and end in `ready`.
        uninstall();
        c.change();
        test::LogCapture log;

        EXPECT_EQ(ensure(reader()), c.result);

        EXPECT_EQ(recorded, c.statuses);
        EXPECT_EQ(manager.statuses().get().at("reader"), c.statuses.back());
        EXPECT_EQ(fs::exists(readerDir()), c.result) << "nothing half-unpacked is left in place";
        EXPECT_EQ(etagRecord("reader").has_value(), c.etagStored);
        for (const auto& fragment : c.logLines) EXPECT_EQ(log.matching(fragment).size(), 1u) << fragment;
        EXPECT_EQ(log.matching("[ERR]").size() + log.matching("[WRN]").size(), c.logLines.size());
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(SdkManagerTest, ArchiveEntriesThatWouldLandOutsideTheSdkDirectoryAreNotWritten) {
    test::TempDir outside;
    // The neighbour's directory must exist, otherwise a write to "../quiz/index.html" could fail
    // for want of a directory and look like a refusal.
    fs::create_directories(assetsDir() / "quiz");
    // Seen from the installed reader directory, "js/../../../escaped.txt" climbs out of js, reader
    // and static-sdk-assets, and so ends in the storage root. The link comes before the file below
    // it: if the link were created, that file would be written through it into `outside`.
    publish("reader.zip", bundle("v1")
                              .file("../quiz/index.html", "overwritten by reader")
                              .file("js/../../../escaped.txt", "escaped")
                              .file((outside.path() / "absolute.txt").string(), "absolute")
                              .symlink("linked", outside.path().string())
                              .file("linked/through-link.txt", "through a link"));
    test::LogCapture log;

    EXPECT_TRUE(ensure(reader()));

    EXPECT_EQ(installedVersion(), "<html>v1</html>");
    EXPECT_FALSE(fs::exists(assetsDir() / "quiz/index.html"));
    EXPECT_FALSE(fs::exists(storage.rootPath() / "escaped.txt"));
    EXPECT_FALSE(fs::exists(outside.path() / "absolute.txt"));
    EXPECT_FALSE(fs::exists(outside.path() / "through-link.txt"));
    EXPECT_FALSE(fs::is_symlink(readerDir() / "linked"));
    EXPECT_EQ(test::readFile(readerDir() / "linked/through-link.txt"), "through a link") << "a real directory, inside";
    // The four are the two climbing paths, the absolute path and the link itself.
    // "linked/through-link.txt" is not among them, because without the link it is an ordinary
    // path.
    EXPECT_EQ(log.matching("SdkManager [WRN] reader: skipped 4 archive entries").size(), 1u);
}

TEST_F(SdkManagerTest, AnSdkWithoutDirectoryNameIsRefusedAndLeavesOtherSdksAlone) {
    // Installing the reader first gives the refused SDK something to damage.
    ASSERT_TRUE(ensure(reader()));
    mirror->clearRequests();
    test::LogCapture log;

    // Nothing follows the slash, so this SDK's directory would be static-sdk-assets itself, and
    // replacing it would take the reader along.
    const SdkDescriptor unnamed{"unnamed", "index.html", "static-sdk-assets/", "sdks/quiz.zip", mirror->url("/")};
    EXPECT_FALSE(ensure(unnamed));

    EXPECT_EQ(recorded, (std::vector<SdkStatus>{S::unknown, S::error}));
    EXPECT_EQ(log.matching("SdkManager [ERR] unnamed: No directory name").size(), 1u);
    EXPECT_TRUE(requestedMethods().empty());
    EXPECT_EQ(installedVersion(), "<html>v1</html>");
    EXPECT_TRUE(fs::is_directory(assetsDir()));
}

TEST_F(SdkManagerTest, PathsThatLeaveTheSdkDirectoryAreRefusedBeforeAnyRequest) {
    ASSERT_TRUE(ensure(reader()));
    mirror->clearRequests();
    struct Case {
        const char* localPath;
        const char* mainFile;
        const char* line;
    };
    // The first two paths resolve to the storage root and to the directory shared by the SDKs. In
    // "a/../../../x.html" the first ".." only cancels "a"; the other two leave climber and
    // static-sdk-assets. A test for a leading ".." would miss it.
    const Case cases[] = {
        {"static-sdk-assets/..", "index.html", "No directory of its own: \"local_path\" is \"static-sdk-assets/..\""},
        {"static-sdk-assets/.", "index.html", "No directory of its own: \"local_path\" is \"static-sdk-assets/.\""},
        {"static-sdk-assets/climber", "../reader/index.html",
         "The main file lies outside the SDK directory: \"main_file\" is \"../reader/index.html\""},
        {"static-sdk-assets/climber", "a/../../../x.html",
         "The main file lies outside the SDK directory: \"main_file\" is \"a/../../../x.html\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.localPath + std::string(" ") + c.mainFile);
        LogCapture log;
        const SdkDescriptor climber{"climber", c.mainFile, c.localPath, "sdks/quiz.zip", mirror->url("/")};
        EXPECT_FALSE(ensure(climber));
        // "../reader/index.html" names a page that exists, so a check for the file alone would
        // report the climber as installed.
        EXPECT_FALSE(runTask(manager.isInstalled(climber))) << "the reader's page is not the climber's";
        EXPECT_EQ(log.matching(std::string("SdkManager [ERR] climber: ") + c.line).size(), 1u);
    }
    // The log was last cleared before the loop, so this covers the four cases together.
    EXPECT_TRUE(requestedMethods().empty());
    EXPECT_EQ(installedVersion(), "<html>v1</html>");
}

TEST_F(SdkManagerTest, EnsureAllTakesTheSdksOneAfterAnotherInOrder) {
    test::runTask(manager.ensureAll({quiz(), reader()}));

    EXPECT_EQ(manager.statuses().get(), (SdkManager::StatusMap{{"quiz", S::ready}, {"reader", S::ready}}));
    std::vector<std::string> sequence;
    for (const auto& request : mirror->requests())
        sequence.push_back(request["method"].get<std::string>() + " " + request["path"].get<std::string>());
    // The quiz's GET comes before the reader's HEAD, so the two SDKs do not overlap even in their
    // checks.
    EXPECT_EQ(sequence, (std::vector<std::string>{"HEAD /sdks/quiz.zip", "GET /sdks/quiz.zip", "HEAD /sdks/reader.zip",
                                                  "GET /sdks/reader.zip"}));
    EXPECT_EQ(test::readFile(assetsDir() / "quiz/index.html"), "<html>quiz</html>");
}

// The shell waits on the ETag check before it shows the copy on disk: a mirror
// that accepts the HEAD and never answers must not hold it for the two minutes
// that a download may take.
TEST_F(SdkManagerTest, TheEtagCheckGivesUpAfterTenSecondsHoweverLongADownloadMayTake) {
    installV1();
    mirror->setMode("slow");
    // The fixture's manager gives up after 5 s of silence and would hide the limit under test.
    // With 120 s allowed here, only a limit of the check's own can end the wait at ten. Both
    // managers share the storage, so this one finds the v1 installed by the other.
    SdkManager patient{storage, createHttpClient(2s, 120s), SignaturePolicy{}};
    test::LogCapture log;

    EXPECT_TRUE(runTask(patient.ensureSdk(reader())));

    EXPECT_EQ(log.matching("SdkManager [WRN] ETag check failed for reader: receiveTimeout: The server sent nothing "
                           "for longer than 10s").size(), 1u);
    EXPECT_EQ(installedVersion(), "<html>v1</html>");
    // The failed check is not followed by a GET: the copy on disk is used as it is.
    EXPECT_EQ(requestedMethods(), std::vector<std::string>{"HEAD"});
}
