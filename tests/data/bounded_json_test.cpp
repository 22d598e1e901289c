#include "data/bounded_json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string nested(int levels, const std::string &open = "[", const std::string &close = "]")
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += open;
    for (int i = 0; i < levels; ++i)
        text += close;
    return text;
}

} // namespace

TEST(BoundedJsonTest, NestingIsMeasuredOutsideStringsOnly)
{
    struct Case
    {
        std::string text;
        std::size_t exceededAt; // with a limit of 3
    };
    const Case cases[] = {
        {"[[[]]]", 0},
        {"[[[[]]]]", 4},
        {R"({"a":{"b":[{}]}})", 12},
        {R"({"a":{"b":[1]}})", 0},
        {R"(["[[[[[[", "{{{{"])", 0},
        {R"(["\"[[[[", 1])", 0},
        {R"(["\\", [[[1]]]])", 10},
        {"]]]][[[", 0},
        {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(jsonDepthExceededAt(c.text, 3), c.exceededAt) << c.text;
}

TEST(BoundedJsonTest, DeepValuesAreRefusedBeforeParsing)
{
    EXPECT_NO_THROW(parseBoundedJson(nested(kJsonDepthLimit)));
    for (int levels : {kJsonDepthLimit + 1, 100000}) {
        for (const auto &[open, close] :
             {std::pair<std::string, std::string>{"[", "]"}, {"{\"a\":", "}"}}) {
            try {
                parseBoundedJson(nested(levels, open, close));
                ADD_FAILURE() << "accepted " << levels << " levels";
            } catch (const JsonInputError &error) {
                EXPECT_EQ(error.reason(), JsonInputError::Reason::TooDeep);
                EXPECT_EQ(error.byte(), size_t(kJsonDepthLimit) * open.size() + 1);
            }
            EXPECT_TRUE(parseBoundedJsonOrDiscarded(nested(levels, open, close)).is_discarded());
        }
    }
    // Unclosed brackets count too: the text need not be well formed to be refused.
    EXPECT_TRUE(parseBoundedJsonOrDiscarded(std::string(100000, '[')).is_discarded());
}

TEST(BoundedJsonTest, MalformedTextAndHugeNumbersAreNamed)
{
    struct Case
    {
        std::string text;
        JsonInputError::Reason reason;
    };
    const Case cases[] = {
        {"{\"a\": ", JsonInputError::Reason::Malformed},
        {"", JsonInputError::Reason::Malformed},
        {"\"\xc3\x28\"", JsonInputError::Reason::Malformed},
        {"[1e400]", JsonInputError::Reason::NumberOutOfRange},
    };
    for (const Case &c : cases) {
        try {
            parseBoundedJson(c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const JsonInputError &error) {
            EXPECT_EQ(error.reason(), c.reason) << c.text;
        }
        EXPECT_TRUE(parseBoundedJsonOrDiscarded(c.text).is_discarded()) << c.text;
    }
    const auto value = parseBoundedJson(R"({"b": 2.0, "a": [1, "x"]})");
    EXPECT_EQ(value.dump(), R"({"b":2.0,"a":[1,"x"]})");
}

TEST(BoundedJsonTest, StringsOverTheCellLimitAreKeptJustOverIt)
{
    const std::string text =
        R"({"rows": [{"name": "abcdefgh", "note": "abc"}], "abcdefghij": 1, "e": "a\"b\\c\n"})";
    const auto value = parseBoundedJson(text, kJsonDepthLimit, 5);
    // Longer than five bytes: six "x"; up to five: as sent. Order is kept.
    EXPECT_EQ(value.dump(), R"({"rows":[{"name":"xxxxxx","note":"abc"}],"xxxxxx":1,"e":"xxxxxx"})");
    // Without a cap the text reads as it is, and the capped parse refuses
    // what the plain one refuses, for the same reason.
    EXPECT_EQ(parseBoundedJson(text).dump(), nlohmann::ordered_json::parse(text).dump());
    const std::pair<std::string, JsonInputError::Reason> refused[] = {
        {"{\"a\": ", JsonInputError::Reason::Malformed},
        {"[1e400]", JsonInputError::Reason::NumberOutOfRange},
        {std::string(300, '['), JsonInputError::Reason::TooDeep},
    };
    for (const auto &[bad, reason] : refused) {
        try {
            parseBoundedJson(bad, kJsonDepthLimit, 5);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const JsonInputError &error) {
            EXPECT_EQ(error.reason(), reason) << bad;
        }
    }
}
