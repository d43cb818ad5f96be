// What an archive's signature binds, and the signing keys a build trusts: a
// signature vouches for one SDK, one version, one digest and one size, and a
// key list the build cannot read refuses every archive instead of letting
// them through unchecked.
#include <gtest/gtest.h>

#include <functional>

#include "app/sdk/bundle_verification.h"
#include "app/storage/base64.h"
#include "app/storage/ed25519.h"

using namespace brevina;

namespace {

// Signs update statements with a fresh key and checks which configuration entries the verification
// accepts, without a mirror or any files. `readUpdateClaims` takes version and size from the entry
// and throws when they are unusable; `bundleRefusal` then weighs those claims, the archive's
// digest and its real size against the trusted keys. Its result is empty for an accepted archive
// and otherwise holds the reason as text. The digest used throughout is 32 raw bytes, not hex.
const std::string digest(32, 'd');
constexpr std::uint64_t archiveSize = 4096;

// The statement is passed in separately from the entry's own fields, which are always reader,
// version 7 and 4096 bytes. That lets a test sign something other than what the entry says.
SdkDescriptor signedEntry(const ed25519::KeyPair& key, const std::string& signedStatement) {
    SdkDescriptor sdk;
    sdk.id = "reader";
    sdk.version = 7;
    sdk.size = archiveSize;
    sdk.signature = base64::encode(ed25519::sign(key.privateKey, signedStatement));
    return sdk;
}

}  // namespace

TEST(SignaturePolicyTest, AnUnreadableKeyListRefusesEveryArchive) {
    const auto key = ed25519::generateKeyPair();
    const SdkDescriptor sdk = signedEntry(key, updateStatement("reader", 7, digest, archiveSize));
    const UpdateClaims claims = readUpdateClaims(sdk, true);

    EXPECT_FALSE(bundleRefusal(sdk, claims, digest, archiveSize, SignaturePolicy::fromKeyList("")));
    // The same entry passes with the good key alone, so the refusal further down can only come
    // from the broken list.
    EXPECT_FALSE(
        bundleRefusal(sdk, claims, digest, archiveSize, SignaturePolicy::fromKeyList(base64::encode(key.publicKey))));

    // The first key is valid and did sign this entry. One unreadable item still spoils the whole
    // list, so the good key doesn't rescue the archive.
    const SignaturePolicy broken = SignaturePolicy::fromKeyList(base64::encode(key.publicKey) + ",not-a-key");
    // A bad list is reported in the policy, not thrown, and the refusal comes later when an
    // archive is judged.
    ASSERT_TRUE(broken.keyListError);
    const auto refusal = bundleRefusal(sdk, claims, digest, archiveSize, broken);
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("the trusted signing keys are misconfigured"), std::string::npos) << *refusal;
}

TEST(SignaturePolicyTest, ASignatureVouchesForOneSdkVersionDigestAndSize) {
    const auto key = ed25519::generateKeyPair();
    const SignaturePolicy trusting = SignaturePolicy::fromKeyList(base64::encode(key.publicKey));
    struct Case {
        const char* label;
        std::string signedStatement;
        // Applied after signing, so the signature still covers the values from before the change.
        std::function<void(SdkDescriptor&)> change;  // what the configuration entry says instead
        // The size of the body as received, kept apart from the entry's size. With 4097 in both,
        // entry and body agree and only the signature over 4096 objects; with a body of 4095 the
        // signature holds and the length is what fails.
        std::uint64_t downloaded = archiveSize;
        const char* refusal;  // nullptr: accepted
    };
    const std::vector<Case> cases = {
        {"the statement of this archive", updateStatement("reader", 7, digest, archiveSize), {}, archiveSize, nullptr},
        {"signed for another SDK", updateStatement("quiz", 7, digest, archiveSize), {}, archiveSize,
         "is not valid for any trusted key over reader version 7"},
        {"an older version given a newer number", updateStatement("reader", 6, digest, archiveSize), {}, archiveSize,
         "is not valid"},
        {"another archive", updateStatement("reader", 7, std::string(32, 'e'), archiveSize), {}, archiveSize,
         "is not valid"},
        {"the size changed in the entry and the body", updateStatement("reader", 7, digest, archiveSize),
         [](SdkDescriptor& s) { s.size = archiveSize + 1; }, archiveSize + 1, "is not valid"},
        {"a body shorter than the entry says", updateStatement("reader", 7, digest, archiveSize), {}, archiveSize - 1,
         "it has 4095 bytes, its entry says 4096"},
        {"a bare digest signature", digest, {}, archiveSize, "is not valid"},
        {"no version in the entry", updateStatement("reader", 7, digest, archiveSize),
         [](SdkDescriptor& s) { s.version.reset(); }, archiveSize, "gives no signed version and size"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SdkDescriptor sdk = signedEntry(key, c.signedStatement);
        // Cases without a change leave this empty, and calling an empty `std::function` throws.
        if (c.change) c.change(sdk);
        // Claims are read as not required, so an entry without a version gets past this step and
        // is refused by `bundleRefusal` instead of by an exception.
        const auto refusal = bundleRefusal(sdk, readUpdateClaims(sdk, false), digest, c.downloaded, trusting);
        if (!c.refusal) {
            EXPECT_FALSE(refusal) << refusal.value_or("");
            continue;
        }
        ASSERT_TRUE(refusal);
        EXPECT_NE(refusal->find(c.refusal), std::string::npos) << *refusal;
    }
}

TEST(SignaturePolicyTest, VersionAndSizeMustBeWholeNumbersAndAreRequiredWithKeys) {
    struct Case {
        const char* label;
        // Kept as optional JSON so that a case can leave a member out or give it a wrong type,
        // such as the text "3" or the fraction 1.5.
        std::optional<Json> version, size;
        bool required;
        const char* refusal;  // nullptr: read
    };
    // Missing members matter only when they are required, but malformed ones are refused either
    // way: the last three cases all pass false.
    const std::vector<Case> cases = {
        {"both given", Json(3), Json(100), true, nullptr},
        {"neither, without keys", std::nullopt, std::nullopt, false, nullptr},
        {"neither, with keys", std::nullopt, std::nullopt, true, "has no \"version\""},
        {"size missing, with keys", Json(3), std::nullopt, true, "has no \"size\""},
        {"negative version", Json(-1), Json(100), false, "\"version\" of reader is -1, not a whole number"},
        {"fractional size", Json(3), Json(1.5), false, "\"size\" of reader is 1.5"},
        {"version as text", Json("3"), std::nullopt, false, "\"version\" of reader is \"3\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SdkDescriptor sdk;
        sdk.id = "reader";
        sdk.version = c.version;
        sdk.size = c.size;
        if (!c.refusal) {
            EXPECT_NO_THROW(readUpdateClaims(sdk, c.required));
            continue;
        }
        try {
            readUpdateClaims(sdk, c.required);
            // Reached only when nothing was thrown. An exception of another type isn't caught
            // here, and GoogleTest reports it as a failure.
            ADD_FAILURE() << "read";
        } catch (const UpdateRefused& refusal) {
            EXPECT_NE(std::string(refusal.what()).find(c.refusal), std::string::npos) << refusal.what();
        }
    }
}
