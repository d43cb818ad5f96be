// The standard codec: exact byte layout, round trips and hostile input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "app/platform/standard_codec.h"

using namespace brevina;
using namespace brevina::platform;

namespace {

// Fixes the binary format that carries values, method calls and replies, by comparing encoder
// output with literal bytes and decoding those bytes again. Each value starts with a type byte;
// calls and reply envelopes are built from such values placed one after another. Malformed input
// and values the format cannot carry must raise CodecError.
Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Copies the value's memory as it stands, so the result is little-endian when the host is.
Bytes littleEndianDouble(double value) {
    Bytes out(8);
    std::memcpy(out.data(), &value, 8);
    return out;
}

}  // namespace

TEST(StandardCodec, WritesTheStandardByteLayout) {
    struct Case {
        const char* name;
        Json value;
        Bytes expected;
    };
    // Integers take the smallest type that fits: 2^31 is one above the int32 maximum and moves to
    // type 4 with eight bytes. Doubles start at a multiple of 8 counted from the start of the
    // message, so the one in the list, after three bytes, gets five bytes of padding, not seven.
    const Case cases[] = {
        {"null", nullptr, bytes({0})},
        {"true", true, bytes({1})},
        {"false", false, bytes({2})},
        {"small int as int32", 1, bytes({3, 1, 0, 0, 0})},
        {"negative int32", -1, bytes({3, 0xff, 0xff, 0xff, 0xff})},
        {"int beyond 32 bits as int64", std::int64_t{1} << 31, bytes({4, 0, 0, 0, 0x80, 0, 0, 0, 0})},
        {"unsigned json number", Json(std::uint64_t{7}), bytes({3, 7, 0, 0, 0})},
        {"double padded to 8", 1.5, concat(bytes({6, 0, 0, 0, 0, 0, 0, 0}), littleEndianDouble(1.5))},
        {"double inside a list is aligned to the message", Json::array({2.0}),
         concat(bytes({12, 1, 6, 0, 0, 0, 0, 0}), littleEndianDouble(2.0))},
        {"string", "hi", bytes({7, 2, 'h', 'i'})},
        {"utf-8 string counts bytes", "\xc3\xa9", bytes({7, 2, 0xc3, 0xa9})},
        {"map with string keys", Json{{"a", true}}, bytes({13, 1, 7, 1, 'a', 1})},
        {"empty list", Json::array(), bytes({12, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encodeValue(c.value), c.expected);
        // The unsigned 7 may come back as a signed number; Json compares integers by value, so the
        // check still holds.
        EXPECT_EQ(decodeValue(c.expected), c.value);
    }
}

TEST(StandardCodec, WritesSizesInOneThreeOrFiveBytes) {
    struct Case {
        std::size_t length;
        Bytes prefix;
    };
    // Sizes up to 253 take one byte. 254 announces two little-endian bytes and 255 announces four,
    // so a length of 254 is itself written as 254, 254, 0.
    const Case cases[] = {
        {253, bytes({7, 253})},
        {254, bytes({7, 254, 254, 0})},
        {0xffff, bytes({7, 254, 0xff, 0xff})},
        {0x10000, bytes({7, 255, 0, 0, 1, 0})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string text(c.length, 'x');
        Bytes encoded = encodeValue(text);
        // Checked first because std::equal below reads as many encoded bytes as the prefix has.
        ASSERT_EQ(encoded.size(), c.prefix.size() + c.length);
        EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), encoded.begin()));
        EXPECT_EQ(decodeValue(encoded), text);
    }
}

TEST(StandardCodec, RoundTripsNestedValues) {
    // -9000000000 needs the 64-bit form, and 0.25 and -3.5 are exact in binary, so plain equality
    // is enough.
    const Json value = {{"list", {1, -9000000000LL, 0.25, "x", nullptr, {{"deep", false}}}}, {"n", -3.5}};
    EXPECT_EQ(decodeValue(encodeValue(value)), value);
}

TEST(StandardCodec, RefusesValuesItCannotCarry) {
    // 2^63 is one more than the largest signed 64-bit integer.
    EXPECT_THROW(encodeValue(Json(std::uint64_t{1} << 63)), CodecError);
    EXPECT_THROW(encodeValue(Json::binary({1, 2})), CodecError);
}

TEST(StandardCodec, RejectsMalformedMessages) {
    Bytes deep;
    // Each pair opens a list with one entry, giving 100000 levels. A decoder that recursed without
    // a depth limit would run out of stack instead of raising.
    for (int i = 0; i < 100000; ++i) deep.insert(deep.end(), {12, 1});
    deep.push_back(0);
    struct Case {
        const char* name;
        Bytes message;
    };
    // A message must hold exactly one value, so a byte left over is as wrong as a missing one. A
    // size is checked against what is there: 200 entries cannot follow from one remaining byte.
    const Case cases[] = {
        {"empty", {}},
        {"truncated int32", bytes({3, 1, 0})},
        {"string longer than the message", bytes({7, 5, 'a'})},
        {"size prefix cut short", bytes({7, 254, 1})},
        {"double without its padding", bytes({6, 0, 0})},
        {"unknown type byte", bytes({99})},
        {"trailing bytes", bytes({0, 0})},
        {"non-string map key", bytes({13, 1, 3, 1, 0, 0, 0, 1})},
        {"list with more entries than bytes", bytes({12, 200, 0})},
        {"nesting without end", deep},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(decodeValue(c.message), CodecError);
    }
}

TEST(StandardCodec, EncodesMethodCallsAsNameThenArguments) {
    const Bytes encoded = encodeMethodCall({"getDisplayCount", nullptr});
    // Type 7 and the name's 15 bytes. Null arguments still take their own byte, the 0 appended
    // below.
    Bytes expected = bytes({7, 15});
    for (char c : std::string("getDisplayCount")) expected.push_back(static_cast<std::uint8_t>(c));
    expected.push_back(0);
    EXPECT_EQ(encoded, expected);

    const MethodCall decoded = decodeMethodCall(encodeMethodCall({"m", Json{{"k", 1}}}));
    EXPECT_EQ(decoded.method, "m");
    EXPECT_EQ(decoded.arguments, (Json{{"k", 1}}));

    EXPECT_THROW(decodeMethodCall(bytes({3, 1, 0, 0, 0, 0})), CodecError);  // name is not a string
    EXPECT_THROW(decodeMethodCall(bytes({7, 1, 'm'})), CodecError);        // arguments missing
}

TEST(StandardCodec, ReplyEnvelopes) {
    // The first byte tells the kinds apart: 0 is followed by one value, 1 by code, message and
    // details.
    EXPECT_EQ(encodeSuccessEnvelope(true), bytes({0, 1}));
    EXPECT_EQ(std::get<Json>(decodeEnvelope(bytes({0, 3, 42, 0, 0, 0}))), 42);

    const Bytes error = encodeErrorEnvelope({"E", "boom", nullptr});
    EXPECT_EQ(error, bytes({1, 7, 1, 'E', 7, 4, 'b', 'o', 'o', 'm', 0}));
    auto decoded = std::get<PlatformError>(decodeEnvelope(error));
    EXPECT_EQ(decoded.code, "E");
    EXPECT_EQ(decoded.text(), "E: boom");

    // A stack trace after the details is accepted; a null message is allowed.
    auto withTrace = std::get<PlatformError>(decodeEnvelope(bytes({1, 7, 1, 'E', 0, 0, 7, 1, 's'})));
    // The absent message also drops the colon from the text, which is then the code alone.
    EXPECT_FALSE(withTrace.message);
    EXPECT_EQ(withTrace.text(), "E");

    EXPECT_THROW(decodeEnvelope(bytes({2, 0})), CodecError);
    EXPECT_THROW(decodeEnvelope(bytes({1, 3, 1, 0, 0, 0, 0, 0})), CodecError);  // code not a string
    // A success envelope carries a single value, so the second 1 is refused as a trailing byte.
    EXPECT_THROW(decodeEnvelope(bytes({0, 1, 1})), CodecError);
}
