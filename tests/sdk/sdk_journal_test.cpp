// The journal's record: what it keeps of the blocked bundles, and that it
// reads back what it wrote, or refuses a damaged record; and that a blocked
// version stays blocked without an ETag.
#include "app/sdk/sdk_journal.h"
#include "app/sdk/update_statement.h"

#include <gtest/gtest.h>

#include <string>

using namespace brevina;

TEST(SdkJournalTest, BlockedBundlesAreASetThatDropsTheOldestPastItsLimit) {
    SdkJournal journal;
    // The loop blocks four tags more than the limit, so tag-0 to tag-3 must be pushed out and
    // tag-4 becomes the oldest one left.
    const std::size_t extra = 4;
    for (std::size_t i = 0; i < SdkJournal::blockedLimit + extra; ++i)
        journal.block(BundleRecord{.etag = "\"tag-" + std::to_string(i) + "\""});
    // tag-10 is still in the list only while blockedLimit is at least 7. If a second entry were
    // stored for it, tag-4 would drop out and the first check of the last loop would fail.
    journal.block(BundleRecord{.etag = "\"tag-10\""});  // blocked already: no second entry
    journal.block(BundleRecord{});                     // a bundle without a tag cannot be blocked

    EXPECT_EQ(journal.blocked.size(), SdkJournal::blockedLimit);
    for (std::size_t i = 0; i < extra; ++i) EXPECT_FALSE(journal.isBlocked("\"tag-" + std::to_string(i) + "\""));
    for (std::size_t i = extra; i < SdkJournal::blockedLimit + extra; ++i)
        EXPECT_TRUE(journal.isBlocked("\"tag-" + std::to_string(i) + "\"")) << i;
    EXPECT_FALSE(journal.isBlocked(std::nullopt));
}

TEST(SdkJournalTest, ReadsBackWhatItWroteAndRefusesADamagedRecord) {
    SdkJournal journal;
    journal.directory = "course";
    journal.live = BundleRecord{.etag = "\"b\"", .version = 7};
    // Both members are empty, so the comparison of `kept` below checks that absent values survive
    // the trip.
    journal.kept = BundleRecord{.etag = std::nullopt, .version = std::nullopt};
    journal.probation = true;
    journal.launched = true;
    journal.block(BundleRecord{.etag = "\"x\"", .version = 6});
    journal.highestVersion = 7;
    journal.loadedBundle = "1:2:3.4";
    journal.operation = JournalOperation{.kind = JournalOperation::Kind::rollback,
                                         .step = "drop-failed",
                                         .bundle = {.etag = "\"b\""},
                                         .incomingIdentity = "1:99"};
    // Going through dump() and parse() tests the written text, not just a JSON value in memory.
    const SdkJournal back = journalFromJson(Json::parse(journalToJson(journal).dump()));
    EXPECT_EQ(back.directory, "course");
    EXPECT_EQ(back.live, journal.live);
    EXPECT_EQ(back.kept, journal.kept);
    EXPECT_TRUE(back.probation && back.launched);
    EXPECT_TRUE(back.isBlocked("\"x\""));
    EXPECT_EQ(back.highestVersion, 7u);
    EXPECT_EQ(back.loadedBundle, "1:2:3.4");
    ASSERT_TRUE(back.operation);
    EXPECT_EQ(back.operation->kind, JournalOperation::Kind::rollback);
    EXPECT_EQ(back.operation->step, "drop-failed");
    EXPECT_EQ(back.operation->incomingIdentity, "1:99");

    // Each text is well-formed JSON of the wrong shape. Json::parse runs inside the assertion too,
    // so a malformed text would pass without ever reaching journalFromJson.
    for (const char* damaged : {R"([1])", R"({"live": 7})", R"({"live": {"etag": 5}})",
                                R"({"operation": {"kind": "format-disk"}})", R"({"highestVersion": -1})"}) {
        SCOPED_TRACE(damaged);
        EXPECT_ANY_THROW(journalFromJson(Json::parse(damaged)));
    }
}

TEST(SdkJournalTest, ABundleFromAMirrorWithoutETagsIsBlockedByItsVersion) {
    SdkJournal journal;
    // With no ETag, version 3 is all that identifies the blocked bundle. Version 4 must still
    // pass, or one failed release would hold back its successor.
    journal.block(BundleRecord{.etag = std::nullopt, .version = 3});
    SdkDescriptor sdk;
    sdk.id = "reader";
    EXPECT_THROW(refuseReplay(sdk, UpdateClaims{.version = 3}, journal), UpdateRefused);
    EXPECT_NO_THROW(refuseReplay(sdk, UpdateClaims{.version = 4}, journal));
}
