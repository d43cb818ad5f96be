// AES-CTR against vectors made with the openssl command line
// (openssl enc -aes-N-ctr -K key -iv iv), and the counter's carry rules.
#include <gtest/gtest.h>

#include "app/media/aes_ctr.h"
#include "app/storage/hex.h"

using namespace brevina;

namespace {

// The plaintext of every vector: byte i is (7i + 3) mod 256.
std::string plaintext(std::size_t length) {
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 7 + 3) & 0xFF);
    return bytes;
}

const std::string key128 = "000102030405060708090a0b0c0d0e0f";
const std::string key192 = "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b";
const std::string key256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const std::string iv = "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff";

}  // namespace

TEST(AesCtrTest, MatchesOpensslCommandLineVectors) {
    struct Case {
        const char* name;
        std::string key;
        std::string iv;
        std::size_t length;
        std::string ciphertext;
    };
    const Case cases[] = {
        {"empty", key128, iv, 0, ""},
        {"one byte", key128, iv, 1, "65"},
        {"short block", key128, iv, 15, "65add6f02b741c7cac1397576448c8"},
        {"one block", key128, iv, 16, "65add6f02b741c7cac1397576448c8c1"},
        {"block and a byte", key128, iv, 17, "65add6f02b741c7cac1397576448c8c1c1"},
        {"several blocks", key128, iv, 50,
         "65add6f02b741c7cac1397576448c8c1c1fb56883808a1090f1fca7ba952ca36319b63ae835de689e0a3a26978ac103d2382"},
        {"AES-192", key192, iv, 33, "72773cde2634ae009d543318dab31c4dd45432339b33cbd7e0c914aa76afd519cd"},
        {"AES-256", key256, iv, 40, "08d56ce946313b0765d8c2459f3ea06e2914e815dcf784a2ff813ffc48abae48f82bdd64fe670049"},
        // The low half of the counter wraps past 2^64 after the second block and carries into the high half.
        {"carry into the high half", "2b7e151628aed2a6abf7158809cf4f3c", "0011223344556677fffffffffffffffe", 48,
         "9bec1df4972c0714c85d2e54201a6dc2855d4f257fb9e1119043a5c6d83d68208f76f516a0a80ec273cd5796613c9276"},
        // The whole 128-bit counter wraps to zero after the first block.
        {"wrap at the top", key256, "ffffffffffffffffffffffffffffffff", 35,
         "38363839d77c09eaa1844f9e3a4305a0961277091b59eb72bcfff50084de7d8872ffef"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = decodeHex(c.key);
        const std::string out = aesCtrTransform(key, decodeHex(c.iv), plaintext(c.length));
        EXPECT_EQ(out, decodeHex(c.ciphertext));
        // Decryption is the same operation.
        EXPECT_EQ(aesCtrTransform(key, decodeHex(c.iv), out), plaintext(c.length));
    }
}

TEST(AesCtrTest, CounterCarriesAcrossTheWholeBlock) {
    // Block 2 of a stream that starts at ...ffff fffe equals block 0 of a stream
    // that starts at the carried counter.
    const std::string key = decodeHex(key128);
    const std::string stream = aesCtrTransform(key, decodeHex("0011223344556677fffffffffffffffe"), std::string(48, '\0'));
    const std::string carried = aesCtrTransform(key, decodeHex("00112233445566780000000000000000"), std::string(16, '\0'));
    EXPECT_EQ(stream.substr(32), carried);
}

TEST(AesCtrTest, AnyRangeDecryptsOnItsOwn) {
    // The counter of the ivs below wraps its low half, or the whole block, within the stream.
    const std::string key = decodeHex(key256);
    for (const std::string ivHex : {iv, std::string("0011223344556677fffffffffffffffe"),
                                    std::string("ffffffffffffffffffffffffffffffff")}) {
        const std::string whole = aesCtrTransform(key, decodeHex(ivHex), plaintext(100));
        for (const auto& [offset, length] : {std::pair<std::size_t, std::size_t>{0, 100}, {1, 14}, {15, 2}, {16, 16},
                                             {17, 50}, {33, 67}, {99, 1}, {40, 0}}) {
            SCOPED_TRACE(ivHex + " " + std::to_string(offset) + "+" + std::to_string(length));
            std::string part = plaintext(100).substr(offset, length);
            aesCtrTransformAtOffset(key, decodeHex(ivHex), offset, reinterpret_cast<unsigned char*>(part.data()),
                                    part.size());
            EXPECT_EQ(part, whole.substr(offset, length));
        }
    }
}

TEST(AesCtrTest, ShortIvIsPaddedWithZeroBytes) {
    const std::string key = decodeHex(key128);
    EXPECT_EQ(aesCtrTransform(key, decodeHex("0102030405060708"), plaintext(40)),
              aesCtrTransform(key, decodeHex("01020304050607080000000000000000"), plaintext(40)));
    EXPECT_EQ(aesCtrTransform(key, "", plaintext(20)), aesCtrTransform(key, std::string(16, '\0'), plaintext(20)));
}

TEST(AesCtrTest, RejectsKeysAndIvsOfTheWrongLength) {
    for (std::size_t keyLength : {0u, 10u, 15u, 17u, 31u, 33u}) {
        SCOPED_TRACE(keyLength);
        EXPECT_THROW(aesCtrTransform(std::string(keyLength, 'k'), std::string(16, 'i'), "data"), std::invalid_argument);
    }
    EXPECT_THROW(aesCtrTransform(std::string(16, 'k'), std::string(17, 'i'), "data"), std::invalid_argument);
}
