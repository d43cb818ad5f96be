// What a mirror (or whoever controls the unsigned configuration document) can
// try against a build that trusts a signing key: replay an older signed
// archive, another SDK's signed archive, an endless body, a ZIP bomb, a
// rolled-back bundle under a new ETag, or an unsigned archive. Each is
// refused with one error line, and the live bundle stays as it was. Against
// the real mirror tool.
#include <algorithm>

#include "app/sdk/update_statement.h"
#include "app/storage/base64.h"
#include "app/storage/ed25519.h"
#include "app/storage/hex.h"
#include "app/storage/sha256.h"
#include "tests/sdk/sdk_manager_fixture.h"

using namespace brevina;
using namespace brevina::test;

namespace {

class UpdateAttackTest : public SdkManagerTest {
protected:
    // Publishes `archive` as "<name>.zip" and returns the members an operator
    // signing it as release `version` of `sdkId` gives its entry.
    Json publishSigned(const std::string& name, const ZipBuilder& archive, const std::string& sdkId,
                       std::uint64_t version) {
        publish(name + ".zip", archive);
        const fs::path file = mirrorRoot.path() / "sdks" / (name + ".zip");
        const std::string digest = Sha256::ofFile(file);
        const std::uint64_t size = fs::file_size(file);
        const std::string statement = updateStatement(sdkId, version, digest, size);
        return {{"sha256", encodeHex(digest)},
                {"size", size},
                {"version", version},
                {"signature", base64::encode(ed25519::sign(operatorKey.privateKey, statement))}};
    }
    static SdkDescriptor withMembers(SdkDescriptor sdk, const Json& members) {
        sdk.sha256 = members["sha256"];
        sdk.size = members["size"];
        sdk.version = members["version"];
        if (members.contains("signature")) sdk.signature = members["signature"];
        return sdk;
    }
    SdkJournal journal() { return *readJournalNow(readerJournal()); }

    ed25519::KeyPair operatorKey = ed25519::generateKeyPair();
    SdkManager trusting{storage, createHttpClient(2s, 5s), SignaturePolicy{.trustedKeys = {operatorKey.publicKey}}};
};

// A bundle that inflates to `bytes` of zeros from an archive a thousandth of that.
ZipBuilder zipBomb(std::size_t bytes) {
    ZipBuilder builder = bundle("bomb");
    builder.file("bomb.bin", std::string(bytes, '\0'));
    return builder;
}

}  // namespace

TEST_F(UpdateAttackTest, EachAttackIsRefusedAndTheLiveBundleKeepsServing) {
    struct Case {
        const char* label;
        // Publishes the attack and returns the reader's entry for it.
        std::function<SdkDescriptor()> attack;
        bool fetched;          // whether the archive is requested at all
        std::string errorLine;  // the start of the one error line
    };
    const std::string refused = "SdkManager [ERR] Update refused for reader: ";
    const std::vector<Case> cases = {
        {"downgrade to an older signed archive",
         [&] { return withMembers(reader(), publishSigned("reader", bundle("v4"), "reader", 4)); }, false,
         refused + "version 4 of reader is older than version 6, which was installed already"},
        {"another SDK's signed archive",
         [&] {
             const Json quizMembers = publishSigned("quiz", bundle("quiz"), "quiz", 7);
             SdkDescriptor entry = reader();
             entry.remote_path = "sdks/quiz.zip";
             return withMembers(entry, quizMembers);
         },
         false, refused + "Archive of reader (SHA-256 "},
        {"a body past its signed size",
         [&] {
             const Json members = publishSigned("reader", bundle("v7"), "reader", 7);
             mirror->setMode("huge");  // the archive, then 100 MiB more, with no declared length
             return withMembers(reader(), members);
         },
         true,
         "SdkManager [ERR] Download failed for reader: badResponse: The response body is larger than "},
        {"a ZIP bomb",
         [&] { return withMembers(reader(), publishSigned("reader", zipBomb(64 << 20), "reader", 7)); }, true,
         "SdkManager [ERR] reader: The archive unpacks to more than its limit allows"},
        {"a rolled-back bundle under a new ETag",
         [&] {
             ZipBuilder rebuilt = bundle("v6");
             rebuilt.file("rebuilt.txt", "same release, new bytes");
             return withMembers(reader(), publishSigned("reader", rebuilt, "reader", 6));
         },
         false, refused + "version 6 of reader was rolled back after a failed launch"},
        {"an unsigned archive",
         [&] {
             Json members = publishSigned("reader", bundle("v7"), "reader", 7);
             members.erase("signature");
             return withMembers(reader(), members);
         },
         false, refused + "Archive of reader (SHA-256 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Release 5 is live; release 6 failed its first launch and was rolled back.
        uninstall();
        const SdkDescriptor v5 = withMembers(reader(), publishSigned("reader", bundle("v5"), "reader", 5));
        ASSERT_TRUE(runTask(trusting.ensureSdk(v5)));
        const SdkDescriptor v6 = withMembers(reader(), publishSigned("reader", bundle("v6"), "reader", 6));
        ASSERT_TRUE(runTask(trusting.ensureSdk(v6)));
        runTask(trusting.beginLaunch(v6));
        ASSERT_TRUE(runTask(trusting.rollBack(v6, "it sent no READY within 15 s")));
        ASSERT_EQ(installedVersion(), "<html>v5</html>");
        const SdkJournal before = journal();
        ASSERT_EQ(before.highestVersion, 6u);
        mirror->clearRequests();

        const SdkDescriptor entry = c.attack();
        LogCapture log;
        EXPECT_TRUE(runTask(trusting.ensureSdk(entry))) << "the live bundle is usable";

        const auto errors = log.matching("[ERR]");
        ASSERT_EQ(errors.size(), 1u) << "one error line";
        EXPECT_NE(errors[0].find(c.errorLine), std::string::npos) << errors[0];
        // A fetched attack may first be tried as a delta against the kept
        // archive (range GETs) before the full GET; a refused one is never fetched.
        const std::vector<std::string> methods = requestedMethods();
        if (c.fetched) {
            ASSERT_GE(methods.size(), 2u);
            EXPECT_EQ(methods.front(), "HEAD");
            EXPECT_TRUE(std::all_of(methods.begin() + 1, methods.end(), [](const auto& m) { return m == "GET"; }));
        } else {
            EXPECT_EQ(methods, std::vector<std::string>{"HEAD"});
        }
        EXPECT_EQ(installedVersion(), "<html>v5</html>");
        EXPECT_FALSE(fs::exists(readerDir() / "bomb.bin"));
        const SdkJournal after = journal();
        EXPECT_EQ(after.live, before.live);
        EXPECT_EQ(after.highestVersion, 6u);
        EXPECT_FALSE(after.operation);
        EXPECT_TRUE(leftovers().empty()) << "no partial download or staging directory stays";
        mirror->setMode("normal");
    }
}
