// Bundles the SDK manager may trust: the entry's SHA-256 and the operator's
// signature checked before anything is unpacked, and the rollback of a new
// bundle whose first launch fails. Against the real mirror tool.
#include "app/sdk/bundle_installer.h"
#include "app/sdk/bundle_probation_store.h"
#include "app/sdk/update_statement.h"
#include "app/storage/base64.h"
#include "app/storage/ed25519.h"
#include "app/storage/hex.h"
#include "app/storage/sha256.h"
#include "tests/sdk/sdk_manager_fixture.h"

using namespace brevina;
using namespace brevina::test;

namespace {

// Each test installs one bundle, publishes another on the mirror and lets an SDK manager update,
// then checks the installed page, the requests the mirror saw, the log and the stored records. The
// first test covers the decision to install: digest and signature are varied in the configuration
// entry while the archive stays good. The others cover what follows an install, where a probation
// record lives from the install until the launch is confirmed or rolled back. Managers built
// inside a test share the fixture's storage, so they see the records and directories that earlier
// steps left.
class BundleTrustTest : public SdkManagerTest {
protected:
    // The raw SHA-256 of an archive the mirror serves.
    std::string publishedDigest(const std::string& name) {
        return Sha256::ofFile(mirrorRoot.path() / "sdks" / name);
    }
    std::optional<Json> record(const std::string& key) {
        return runTask(storage.readJson(StorageNamespace::global, key));
    }
    // Only the first pair's public half is ever put in a policy. The second makes signatures that
    // are well formed but come from a key no policy lists.
    ed25519::KeyPair operatorKey = ed25519::generateKeyPair();
    ed25519::KeyPair strangerKey = ed25519::generateKeyPair();
};

}  // namespace

// Each case edits a fresh entry for the same v2 archive. The expected page, request list and log
// prefix all follow from the case's `refused` value, so a new case needs only its entry and that
// value.
TEST_F(BundleTrustTest, AnArchiveIsInstalledOnlyWhenItMatchesItsDigestAndTrustedSignature) {
    enum class Keys { none, operatorKey };
    // Where a refusal happens: with keys the entry's signature is checked
    // before the archive is fetched, the archive itself after.
    enum class Refused { no, beforeDownload, afterDownload };
    struct Case {
        const char* label;
        Keys keys;
        // Fills the entry's members for the published v2.
        std::function<void(SdkDescriptor&, const std::string& digest)> describe;
        Refused refused;
        std::vector<std::string> logFragments;  // in the one error line of a refusal
    };
    // Gives the entry the version, size and digest of the published archive, as release 1 of the reader.
    const auto claim = [this](SdkDescriptor& s, const std::string& digest) {
        // Must stay equal to the 1 that `sign` puts in the statement, or the signatures meant to
        // be good would stop verifying.
        s.version = 1;
        // Read from the mirror's directory, so the archive has to be published before `describe`
        // runs.
        s.size = fs::file_size(mirrorRoot.path() / "sdks" / "reader.zip");
        s.sha256 = encodeHex(digest);
    };
    // The signature of the entry's statement, over `digest`.
    const auto sign = [](const ed25519::KeyPair& key, const SdkDescriptor& s, const std::string& digest) {
        // The size comes from the entry but the digest from the argument, so a case can sign one
        // digest and state another. `claim` has to run first: without it `s.size` is empty and
        // must not be dereferenced.
        const std::string statement = updateStatement("reader", 1, digest, s.size->get<std::uint64_t>());
        return Json(base64::encode(ed25519::sign(key.privateKey, statement)));
    };
    const std::vector<Case> cases = {
        {"no members, no keys", Keys::none, [](SdkDescriptor&, const std::string&) {}, Refused::no, {}},
        {"matching digest", Keys::none, [](SdkDescriptor& s, const std::string& d) { s.sha256 = encodeHex(d); },
         Refused::no, {}},
        {"matching digest in capitals", Keys::none,
         [](SdkDescriptor& s, const std::string& d) {
             std::string hex = encodeHex(d);
             // The cast to unsigned char is there because `std::toupper` is undefined for negative
             // values other than EOF.
             for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             s.sha256 = hex;
         },
         Refused::no, {}},
        {"mismatched digest", Keys::none,
         [](SdkDescriptor& s, const std::string&) { s.sha256 = std::string(64, '0'); }, Refused::afterDownload,
         {"SHA-256 mismatch for reader: expected \"" + std::string(64, '0') + "\", archive "}},
        {"digest of the wrong type", Keys::none, [](SdkDescriptor& s, const std::string&) { s.sha256 = 42; },
         Refused::afterDownload, {"SHA-256 mismatch for reader: expected a JSON number"}},
        {"good signature", Keys::operatorKey,
         [&](SdkDescriptor& s, const std::string& d) {
             claim(s, d);
             s.signature = sign(operatorKey, s, d);
         },
         Refused::no, {}},
        {"signature by an untrusted key", Keys::operatorKey,
         [&](SdkDescriptor& s, const std::string& d) {
             // Version, size and digest are all right here, so the key is the only thing left to
             // refuse.
             claim(s, d);
             s.signature = sign(strangerKey, s, d);
         },
         Refused::beforeDownload, {"is not valid for any trusted key"}},
        {"signature that is not base64", Keys::operatorKey,
         [&](SdkDescriptor& s, const std::string& d) {
             claim(s, d);
             s.signature = "not a signature";
         },
         Refused::beforeDownload, {"is not valid for any trusted key"}},
        {"unsigned archive with keys configured", Keys::operatorKey,
         [&](SdkDescriptor& s, const std::string& d) { claim(s, d); }, Refused::beforeDownload,
         {"it carries no signature"}},
        {"good signature without the digest member", Keys::operatorKey,
         [&](SdkDescriptor& s, const std::string& d) {
             claim(s, d);
             // Signed while the digest is still in place and removed after, so the signature
             // itself is good. The entry alone then no longer says which digest was signed, and
             // that is enough to refuse it before the download.
             s.signature = sign(operatorKey, s, d);
             s.sha256.reset();
         },
         Refused::beforeDownload, {"gives no \"sha256\""}},
        {"signature of the real archive under another digest", Keys::operatorKey,
         [&](SdkDescriptor& s, const std::string& d) {
             claim(s, d);
             s.signature = sign(operatorKey, s, d);
             // The signature covers the real digest while the entry states 64 f's, so the two
             // disagree before any byte of the archive is needed.
             s.sha256 = std::string(64, 'f');
         },
         Refused::beforeDownload, {"is not valid for any trusted key"}},
        {"signed statement of another archive", Keys::operatorKey,
         [&](SdkDescriptor& s, const std::string& d) {
             claim(s, d);
             s.sha256 = std::string(64, 'f');
             // 32 bytes of 0xff are 64 f's in hex, so entry and signature agree and the check
             // before the download passes. Only hashing the fetched archive shows that it is a
             // different one.
             s.signature = sign(operatorKey, s, std::string(32, '\xff'));
         },
         Refused::afterDownload, {"SHA-256 mismatch"}},
        {"any signature is ignored without keys", Keys::none,
         [](SdkDescriptor& s, const std::string&) { s.signature = Json::array(); }, Refused::no, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Puts v1 back in place for every case, so a refusal has an older bundle to keep and an
        // accepted update shows as a change of page.
        installV1();
        publish("reader.zip", bundle("v2"));
        const std::string digest = publishedDigest("reader.zip");
        SdkDescriptor entry = reader();
        c.describe(entry, digest);
        SignaturePolicy policy;
        if (c.keys == Keys::operatorKey) policy.trustedKeys = {operatorKey.publicKey};
        // A manager of its own for each case, because the policy is given at construction.
        SdkManager checking{storage, createHttpClient(2s, 5s), policy};
        // Taken after v1 is installed and before the update, to be compared as a whole record when
        // the archive is refused.
        const std::optional<Json> etagBefore = etagRecord("reader");
        LogCapture log;

        // True for refusals as well, since v1 is still there to serve. The result therefore does
        // not tell whether the update happened; the page checked next does.
        EXPECT_TRUE(runTask(checking.ensureSdk(entry)));

        EXPECT_EQ(installedVersion(), c.refused == Refused::no ? "<html>v2</html>" : "<html>v1</html>");
        const std::vector<std::string> fetched =
            c.refused == Refused::beforeDownload ? std::vector<std::string>{"HEAD"} : std::vector<std::string>{"HEAD", "GET"};
        EXPECT_EQ(requestedMethods(), fetched) << "the archive is read once, and not at all when its entry is not vouched for";
        EXPECT_TRUE(leftovers().empty());
        if (c.refused == Refused::no) {
            EXPECT_EQ((*etagRecord("reader"))["etag"], mirrorEtag("reader.zip"));
            EXPECT_TRUE(log.matching("[ERR]").empty());
            continue;
        }
        // Storing v2's tag here would pair it with v1's files.
        EXPECT_EQ(etagRecord("reader"), etagBefore) << "no ETag is stored for a refused archive";
        // Counts error lines of every kind, while the next check counts only those with the
        // expected prefix. Together they show that the single error is the right one.
        EXPECT_EQ(log.matching("[ERR]").size(), 1u) << "one error line";
        const auto lines = log.matching(c.refused == Refused::afterDownload
                                            ? "SdkManager [ERR] Integrity check failed for reader: "
                                            : "SdkManager [ERR] Update refused for reader: ");
        // Fatal, because `lines[0]` is read below.
        ASSERT_EQ(lines.size(), 1u);
        if (c.refused == Refused::afterDownload)
            EXPECT_NE(lines[0].find(encodeHex(digest)), std::string::npos) << "names the archive's digest";
        for (const auto& fragment : c.logFragments) EXPECT_NE(lines[0].find(fragment), std::string::npos) << fragment;
        EXPECT_FALSE(record(probationKey("reader"))) << "nothing was installed";
    }
}

// Follows the records through a whole cycle: the install writes the probation record, the launch
// marks it, the rollback turns it into a blocked ETag, and a later bundle is confirmed instead.
TEST_F(BundleTrustTest, AFailedFirstLaunchRestoresThePreviousBundleAndBlocksTheNewOne) {
    installV1();
    // Has to be read before v2 replaces the archive under the same name.
    const std::string etagV1 = mirrorEtag("reader.zip");
    publish("reader.zip", bundle("v2"));
    const std::string etagV2 = mirrorEtag("reader.zip");
    ASSERT_TRUE(ensure(reader()));
    ASSERT_EQ(installedVersion(), "<html>v2</html>");
    EXPECT_EQ(test::readFile(keptDir() / "index.html"), "<html>v1</html>");
    auto probation = record(probationKey("reader"));
    ASSERT_TRUE(probation);
    EXPECT_EQ((*probation)["etag"], etagV2);
    EXPECT_EQ((*probation)["previousEtag"], etagV1);
    // An installed bundle that was never started is not yet a failed one; `beginLaunch` is what
    // sets this to true.
    EXPECT_EQ((*probation)["launched"], false);

    runTask(manager.beginLaunch(reader()));
    EXPECT_EQ((*record(probationKey("reader")))["launched"], true);

    LogCapture log;
    EXPECT_TRUE(runTask(manager.rollBack(reader(), "it sent no READY within 15 s")));
    EXPECT_EQ(installedVersion(), "<html>v1</html>");
    // The page alone would also read v1 if the old files had been copied over the new ones. A file
    // of v2 that is gone shows that the directory was replaced.
    EXPECT_FALSE(fs::exists(readerDir() / "only-in-v2.txt"));
    EXPECT_FALSE(fs::exists(keptDir()));
    EXPECT_EQ(log.matching("SdkManager [ERR] Rolled back reader to its previous bundle: it sent no READY within 15 s; "
                           "ETag " + etagV2 + " is blocked")
                  .size(),
              1u);
    EXPECT_FALSE(record(probationKey("reader")));
    EXPECT_EQ((*record(blockedEtagKey("reader")))["etag"], etagV2);
    // The stored tag is v1's again, so the mirror's v2 counts as new once more. Only the blocked
    // tag keeps it from being installed in a loop.
    EXPECT_EQ((*etagRecord("reader"))["etag"], etagV1);

    // The mirror still serves the rolled-back bundle: it is not fetched again.
    mirror->clearRequests();
    EXPECT_TRUE(ensure(reader()));
    // The HEAD request is enough to learn the tag and find it blocked, so no GET follows.
    EXPECT_EQ(requestedMethods(), (std::vector<std::string>{"HEAD"}));
    EXPECT_EQ(installedVersion(), "<html>v1</html>");
    EXPECT_EQ(log.matching("SdkManager [WRN] ETag " + etagV2 + " of reader is blocked").size(), 1u);

    // A fixed bundle has another tag and installs, on probation until READY.
    publish("reader.zip", bundle("v3"));
    EXPECT_TRUE(ensure(reader()));
    EXPECT_EQ(installedVersion(), "<html>v3</html>");
    runTask(manager.beginLaunch(reader()));
    runTask(manager.confirmLaunch("reader"));
    EXPECT_FALSE(record(probationKey("reader")));
    // Confirming removed the probation record, and without it `rollBack` returns false and leaves
    // the bundle alone.
    EXPECT_FALSE(runTask(manager.rollBack(reader(), "late failure"))) << "a confirmed bundle stays";
    EXPECT_EQ(installedVersion(), "<html>v3</html>");
}

TEST_F(BundleTrustTest, AProgramThatEndsDuringProbationRollsBackAtTheNextStart) {
    installV1();
    publish("reader.zip", bundle("v2"));
    ASSERT_TRUE(ensure(reader()));
    // No `confirmLaunch` follows, so the stored record stays at launched, as it would if the
    // process had died here.
    runTask(manager.beginLaunch(reader()));

    // The next start: a new manager finds the first launch begun and never confirmed.
    SdkManager restarted{storage, createHttpClient(2s, 5s), SignaturePolicy{}};
    LogCapture log;
    // The same call that marked the launch before now finds it already marked, and rolls back
    // instead of starting v2 a second time.
    runTask(restarted.beginLaunch(reader()));

    EXPECT_EQ(installedVersion(), "<html>v1</html>");
    EXPECT_EQ(log.matching("Rolled back reader to its previous bundle: the program ended before the new bundle sent READY")
                  .size(),
              1u);
    // The mirror still serves v2, so its current tag is the one that must be blocked.
    EXPECT_EQ((*record(blockedEtagKey("reader")))["etag"], mirrorEtag("reader.zip"));
}

// A rollback with nothing to return to must answer false and change nothing, whether the older
// bundle never existed, was deleted, or can't be found through its journal.
TEST_F(BundleTrustTest, WithoutAPreviousBundleThereIsNothingToRollBackTo) {
    struct Case {
        const char* label;
        std::function<void()> prepare;
    };
    const std::vector<Case> cases = {
        {"first install", [] {}},
        {"previous bundle deleted",
         [&] {
             installV1();
             publish("reader.zip", bundle("v2"));
             ASSERT_TRUE(ensure(reader()));
             fs::remove_all(keptDir());
         }},
        {"damaged journal",
         [&] {
             installV1();
             publish("reader.zip", bundle("v2"));
             ASSERT_TRUE(ensure(reader()));
             // JSON cut off in the middle. The temporary stream closes at the end of the
             // statement, so the bytes are on disk before the manager reads them.
             std::ofstream(readerJournal()) << "{\"live\": 7";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        uninstall();
        // A bundle kept by the case before would otherwise give this one something to roll back
        // to.
        fs::remove_all(keptDir());
        c.prepare();
        ASSERT_TRUE(ensure(reader()));
        // Remembered rather than spelled out, because the cases don't all start from the same
        // steps.
        const std::string before = installedVersion();
        runTask(manager.beginLaunch(reader()));

        EXPECT_FALSE(runTask(manager.rollBack(reader(), "it sent no READY within 15 s")));
        EXPECT_EQ(installedVersion(), before);
        // A blocked tag would stop this bundle from being fetched again, although there is no
        // other one to serve.
        EXPECT_FALSE(record(blockedEtagKey("reader")));
    }
}
