// SHA-256 in pieces and Ed25519 signatures, against published test vectors.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/storage/base64.h"
#include "app/storage/ed25519.h"
#include "app/storage/hex.h"
#include "app/storage/sha256.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_files.h"

namespace brevina {
namespace {

// Feeding "abc" one byte at a time and in a single call must give the same digest, so the hasher
// has to carry a partly filled block from one update to the next.
TEST(Sha256Test, DigestsDoNotDependOnHowTheBytesArrive) {
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    Sha256 hasher;
    // The view points at the loop variable, which holds another byte on the next turn, so update()
    // must take the byte in before it returns.
    for (char c : std::string("abc")) hasher.update(std::string_view(&c, 1));
    EXPECT_EQ(encodeHex(hasher.finish()), abc);
    // finish() starts over: the same bytes give the same digest again.
    hasher.update("abc");
    EXPECT_EQ(encodeHex(hasher.finish()), abc);
    // A hasher that got no bytes still has a digest, the well-known one of the empty input.
    EXPECT_EQ(encodeHex(Sha256().finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    test::TempDir dir;
    // The file is 614,400 bytes long, and the expected digest comes from a single update() over
    // the same bytes in memory.
    std::string big(600 * 1024, 'x');  // more than one read of the file hasher
    test::writeFile(dir.path() / "big", big);
    Sha256 whole;
    whole.update(big);
    EXPECT_EQ(Sha256::ofFile(dir.path() / "big"), whole.finish());
    // A file that cannot be opened must be reported, not hashed as if it were empty.
    EXPECT_THROW(Sha256::ofFile(dir.path() / "missing"), std::system_error);
}

// RFC 8032, section 7.1, test 1.
constexpr const char* vectorPrivateKey = "9d68b2611d09c6f951f6cec145ff2f35cd9047342d34e1508eb9f3485dc22c1f";
// The 64 hex digits stand for 32 bytes; the signature's 128 digits stand for 64 bytes, made over
// an empty message.
constexpr const char* vectorPublicKey = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
constexpr const char* vectorSignature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b";

// Ed25519 signing uses no random input, so the signature can be compared with a fixed text.
TEST(Ed25519Test, ThePublishedVectorSignsAndVerifies) {
    const std::string privateKey = decodeHex(vectorPrivateKey);
    EXPECT_EQ(encodeHex(ed25519::publicKeyOf(privateKey)), vectorPublicKey);
    EXPECT_EQ(encodeHex(ed25519::sign(privateKey, "")), vectorSignature);
    EXPECT_TRUE(ed25519::verify(decodeHex(vectorPublicKey), "", decodeHex(vectorSignature)));

    // A generated pair differs from run to run, so the test checks how its halves relate instead
    // of fixed values.
    const ed25519::KeyPair pair = ed25519::generateKeyPair();
    EXPECT_EQ(ed25519::publicKeyOf(pair.privateKey), pair.publicKey);
    EXPECT_TRUE(ed25519::verify(pair.publicKey, "digest", ed25519::sign(pair.privateKey, "digest")));
    EXPECT_THROW(ed25519::sign("short", "digest"), std::invalid_argument);
}

TEST(Ed25519Test, AnythingButTheSignedMessageUnderItsKeyIsRefused) {
    const std::string publicKey = decodeHex(vectorPublicKey);
    const std::string signature = decodeHex(vectorSignature);
    std::string flipped = signature;
    // Byte 10 changes from e2 to e3 while the length stays 64, so a length check alone would not
    // catch it. The xor yields an int, hence the cast.
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    const ed25519::KeyPair other = ed25519::generateKeyPair();
    struct Case {
        const char* what;
        std::string key, message, signature;
    };
    // The first five cases spoil one part of a triple that would otherwise verify. The short ones
    // lack a single byte: 63 of 64 and 31 of 32.
    const Case cases[] = {
        {"another message", publicKey, "x", signature},
        {"a changed bit", publicKey, "", flipped},
        {"another key", other.publicKey, "", signature},
        {"a short signature", publicKey, "", signature.substr(0, 63)},
        {"a short key", publicKey.substr(0, 31), "", signature},
        {"nothing", "", "", ""},
    };
    // For input of the wrong length verify() answers false, whereas sign() throws on a key of the
    // wrong length.
    for (const auto& c : cases) EXPECT_FALSE(ed25519::verify(c.key, c.message, c.signature)) << c.what;
}

TEST(Ed25519Test, PublicKeyListsParseOrNameTheBadEntry) {
    const std::string a = base64::encode(decodeHex(vectorPublicKey));
    const std::string b = base64::encode(ed25519::generateKeyPair().publicKey);
    EXPECT_TRUE(ed25519::parsePublicKeyList("").empty());
    EXPECT_EQ(ed25519::parsePublicKeyList(a), std::vector<std::string>{decodeHex(vectorPublicKey)});
    // Blanks around an entry are trimmed and empty entries are skipped, so the doubled and
    // trailing commas still leave two keys.
    EXPECT_EQ(ed25519::parsePublicKeyList(" " + a + " ,," + b + ",").size(), 2u);
    // The second text is valid base64 but holds 9 bytes. The third has a good key first, then one
    // cut from 44 to 40 characters, which decodes to 29 bytes; one bad entry fails the whole list.
    for (const std::string& bad : std::vector<std::string>{"not base64!", base64::encode("too short"), a + "," + a.substr(4)}) {
        try {
            ed25519::parsePublicKeyList(bad);
            ADD_FAILURE() << bad;
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find("Not a base64 Ed25519 public key"), std::string::npos);
        }
    }
}

}  // namespace
}  // namespace brevina
