// The signing keys a build trusts: a list it cannot read refuses every
// archive instead of letting them through unchecked.
#include <gtest/gtest.h>

#include "app/sdk/bundle_verification.h"
#include "app/storage/base64.h"
#include "app/storage/ed25519.h"

using namespace brevina;

TEST(SignaturePolicyTest, AnUnreadableKeyListRefusesEveryArchive) {
    SdkDescriptor sdk;
    sdk.id = "reader";
    const std::string digest(32, 'd');
    const auto key = ed25519::generateKeyPair();
    sdk.signature = base64::encode(ed25519::sign(key.privateKey, digest));

    EXPECT_FALSE(bundleRefusal(sdk, digest, SignaturePolicy::fromKeyList("")));
    EXPECT_FALSE(bundleRefusal(sdk, digest, SignaturePolicy::fromKeyList(base64::encode(key.publicKey))));

    const SignaturePolicy broken = SignaturePolicy::fromKeyList(base64::encode(key.publicKey) + ",not-a-key");
    ASSERT_TRUE(broken.keyListError);
    const auto refusal = bundleRefusal(sdk, digest, broken);
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("the trusted signing keys are misconfigured"), std::string::npos) << *refusal;
}
