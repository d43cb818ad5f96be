// Parsing outside JSON with bounded nesting: the limit counts arrays and
// objects alike, brackets inside strings do not count, and a refusal looks
// like any malformed text.
#include "app/runtime/bounded_json.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

using namespace brevina;

namespace {

std::string nestedArrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// {"k":{"k":...{}...}} with `depth` objects.
std::string nestedObjects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 1; i < depth; ++i) text += "{\"k\":";
    text += "{}";
    text += std::string(depth - 1, '}');
    return text;
}

// Arrays and objects taking turns: [{"k":[{"k":...}]}].
std::string alternating(std::size_t depth) {
    std::string open, close;
    for (std::size_t i = 0; i < depth; ++i) {
        open += i % 2 == 0 ? "[" : "{\"k\":";
        close.insert(0, i % 2 == 0 ? "]" : "}");
    }
    if (depth % 2 == 1) return open + close;  // innermost is an array: empty
    return open + "1" + close;
}

}  // namespace

TEST(BoundedJson, AcceptsNestingUpToTheLimitAndRefusesOneLevelMore) {
    struct Case {
        const char* label;
        std::string (*make)(std::size_t);
    };
    const Case cases[] = {{"arrays", nestedArrays}, {"objects", nestedObjects}, {"alternating", alternating}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_NO_THROW(parseJson(c.make(maxJsonDepth)));
        EXPECT_THROW(parseJson(c.make(maxJsonDepth + 1)), Json::parse_error);
        EXPECT_TRUE(parseJsonOrDiscarded(c.make(maxJsonDepth + 1)).is_discarded());
        EXPECT_FALSE(parseJsonOrDiscarded(c.make(maxJsonDepth)).is_discarded());
    }
}

TEST(BoundedJson, ParsesLikeTheLibraryBelowTheLimit) {
    const std::string texts[] = {
        R"({"b":1,"a":[true,null,2.5,-3,"x"]})",  // member order is kept
        R"("[[[[ not nesting ]]]]")",
        " [ {\"\\\"[\":[]} ] ",
        "18446744073709551615",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseJson(text), Json::parse(text));
        EXPECT_EQ(parseJson(text).dump(), Json::parse(text).dump());
    }
}

TEST(BoundedJson, MalformedTextFailsAsBefore) {
    for (const char* text : {"", "{", "[1,]", "{} {}", "[1] x", "{\"a\" 1}"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(parseJson(text), Json::parse_error);
        EXPECT_TRUE(parseJsonOrDiscarded(text).is_discarded());
    }
}

// The fault the limit exists for: a bomb far deeper than any stack can copy
// is refused without recursion, on a thread with the usual stack.
TEST(BoundedJson, AMillionLevelBombIsRefusedOnAWorkerThread) {
    const std::string bomb = nestedArrays(1'000'000);
    bool discarded = false;
    std::thread worker([&] { discarded = parseJsonOrDiscarded(bomb).is_discarded(); });
    worker.join();
    EXPECT_TRUE(discarded);
}
