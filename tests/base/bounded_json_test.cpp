/*
 * Checks the bounded JSON reader against fixed expectations and against nlohmann's own parser. The
 * first tests pin down the limits: how deep a text may nest, which reason a refusal carries and
 * what becomes of overlong strings. The next ones feed hand-picked and random texts to both the
 * raising and the discarding reading and compare each with the library's result through sameKinds,
 * which also tells apart kinds of number that compare equal. The last one checks the shape test
 * for snapshot bodies, which answers on the raw text without building a value.
 */
#include "base/bounded_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <string>

namespace {

// The text is balanced but has nothing in the middle: two levels of "{\"a\":" give {"a":{"a":}},
// which is not valid JSON. That serves only where the depth is refused first; with plain brackets
// the result is well formed.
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

// The answer is the position, counted from 1, of the first bracket that opens a level past the
// limit, or 0 when there is none. In {"a":{"b":[{}]}} the fourth level opens at the twelfth
// character, hence 12. Brackets inside strings do not count, even after an escaped quote, and
// closing brackets with no opening one must not turn into an excess.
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

// The limit itself is accepted and one level more is refused. The nested objects lack an innermost
// value, so getting TooDeep rather than Malformed for them shows that depth is judged before
// syntax.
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
                // Each level adds open.size() bytes, so the first bracket too many comes right
                // after the allowed levels. For "{\"a\":", five bytes long, that is 5 times the
                // limit plus 1, and it is the same byte for 100000 levels as for one too many.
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
    // The third text is a string whose byte C3 announces a two-byte character that 28 does not
    // continue. 1e400 follows the grammar but exceeds what a double holds, so it has a reason of
    // its own.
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
    // Member order and the kind of number survive: b stays ahead of a, and 2.0 is not written back
    // as 2.
    const auto value = parseBoundedJson(R"({"b": 2.0, "a": [1, "x"]})");
    EXPECT_EQ(value.dump(), R"({"b":2.0,"a":[1,"x"]})");
}

TEST(BoundedJsonTest, StringsOverTheCellLimitAreKeptJustOverIt)
{
    // The limit applies to member names as well as values, and to decoded bytes: the value of e
    // comes to six (a, quote, b, backslash, c, newline), one over the limit of five. The
    // replacement is one byte longer than the limit, so a later length check still finds it too
    // long.
    const std::string text =
        R"({"rows": [{"name": "abcdefgh", "note": "abc"}], "abcdefghij": 1, "e": "a\"b\\c\n"})";
    const auto value = parseBoundedJson(text, kJsonDepthLimit, 5);
    // Longer than five bytes: six "x"; up to five: as sent. Order is kept.
    EXPECT_EQ(value.dump(), R"({"rows":[{"name":"xxxxxx","note":"abc"}],"xxxxxx":1,"e":"xxxxxx"})");
    // Without a cap the text reads as it is, and the capped parse refuses
    // what the plain one refuses, for the same reason.
    EXPECT_EQ(parseBoundedJson(text).dump(), nlohmann::ordered_json::parse(text).dump());
    // The 300 open brackets are both unclosed and too deep, and the depth has to be the reason
    // given. This needs kJsonDepthLimit to stay below 300.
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

namespace {

// The same value with the same kinds all the way down (1, 1u and 1.0 compare
// equal as values, but are stored and written differently).
bool sameKinds(const nlohmann::ordered_json &a, const nlohmann::ordered_json &b)
{
    // Equal sizes are what let the loops below walk both values in step while testing the end of
    // only one.
    if (a.type() != b.type() || a.size() != b.size())
        return false;
    if (a.is_object()) {
        auto x = a.begin();
        // Members are compared by position, so the same members in another order count as
        // different.
        for (auto y = b.begin(); y != b.end(); ++x, ++y) {
            if (x.key() != y.key() || !sameKinds(x.value(), y.value()))
                return false;
        }
        return true;
    }
    if (a.is_array()) {
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!sameKinds(a[i], b[i]))
                return false;
        }
        return true;
    }
    // The written form is compared too because 0.0 and -0.0 are equal as doubles yet are written
    // differently.
    return a == b && a.dump() == b.dump();
}

} // namespace

// Whatever path reads a text, the result is the library parser's: the same
// values of the same kinds for a good text, the same refusal for a bad one.
TEST(BoundedJsonTest, EveryTextReadsAsTheLibraryReadsIt)
{
    using Json = nlohmann::ordered_json;
    // The two groups are only a rough sorting, as the loop takes the verdict on each text from the
    // library. The long integers sit on both sides of the 64-bit bounds: 18446744073709551615
    // still fits an unsigned integer, while one more is read as a double.
    const std::string texts[] = {
        // well formed
        R"({"a":1,"b":-1,"c":0,"d":-0,"e":1.5,"f":2.0,"g":1e2,"h":-1.25E-3,"i":true,"j":false,"k":null})",
        R"({"big":18446744073709551615,"min":-9223372036854775808,"over":18446744073709551616,"under":-9223372036854775809})",
        R"({"tiny":1e-400,"huge":1e400})",
        R"([ "plain", "esc \" \\ \/ \b \f \n \r \t", "\u0000\u001f\u00e9\u20AC\ud83d\ude00", "ñandú €", "\u00"])",
        "[\"\xf0\x9f\x98\x80\", \"\xe2\x82\xac\", \"\xc3\xb1\"]",
        R"({"dup":1,"x":2,"dup":3})",
        " \t\r\n{ \"rows\" : [ { \"id\" : \"r1\" , \"n\" : 1 } , { \"id\" : \"r2\" , \"n\" : 2 } ] } \n",
        R"([[],{},[[]],{"a":{}}])",
        "\"top\"", "12", "-3.5", "null", "true",
        // refused
        "", "   ", "{", "[1,]", R"({"a":1,})", R"({"a" 1})", "[01]", "[1.]", "[.5]", "[-]", "[1e]",
        "[+1]", "[tru]", "[nulll]", "{} x", "[\"\x01\"]", "[\"\\x\"]", "[\"\\ud800\"]",
        "[\"\\udc00\"]", "[\"\\ud800\\u0041\"]", "[\"\xc0\xaf\"]", "[\"\xed\xa0\x80\"]",
        "[\"\xf4\x90\x80\x80\"]", "[\"\xe2\x82\"]", "[\"open", "\xef\xbb\xbf[1]", "\xef[1]",
        "[NaN]", "[Infinity]",
    };
    for (const std::string &text : texts) {
        SCOPED_TRACE(text);
        Json expected = Json::parse(text, nullptr, false);
        const Json discardedOrValue = parseBoundedJsonOrDiscarded(text);
        if (expected.is_discarded()) {
            EXPECT_TRUE(discardedOrValue.is_discarded());
        } else {
            EXPECT_TRUE(sameKinds(discardedOrValue, expected));
        }
        // Stays empty when the library accepts the text, so a refusal on one side only fails in
        // either branch below. When both refuse, the messages must match word for word.
        std::string expectedError;
        try {
            expected = Json::parse(text);
        } catch (const Json::exception &error) {
            expectedError = error.what();
        }
        try {
            const Json value = parseBoundedJson(text);
            EXPECT_TRUE(expectedError.empty()) << expectedError;
            EXPECT_TRUE(sameKinds(value, expected));
        } catch (const JsonInputError &error) {
            EXPECT_EQ(error.what(), expectedError);
        }
    }
}

// Texts made from random values (every kind of number, strings with escapes
// and characters of every width, nested containers) read the same either way.
TEST(BoundedJsonTest, RandomTextsReadAsTheLibraryReadsThem)
{
    using Json = nlohmann::ordered_json;
    // A fixed seed repeats the same texts on each run, so a failure can be reproduced. It must not
    // be zero, since the shifts and XORs below would then yield zero forever.
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    const auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    const char32_t characters[] = {U'a', U'"', U'\\', U'/', U'\n', U'\x01', U'\x7f', U'é', U'€',
                                   U'\U0001F600', U'\xFFFD', U' '};
    std::function<Json(int)> randomValue = [&](int depth) -> Json {
        // Cases 6 and 7, the containers, are out of reach past depth 3, which ends the recursion:
        // at most four containers nest, with plain values inside the innermost.
        switch (next() % (depth > 3 ? 6 : 8)) {
        case 0:
            return nullptr;
        case 1:
            return next() % 2 == 0;
        case 2:
            return std::int64_t(next());
        case 3:
            // Shifting by 0 to 63 bits yields numbers of every length, where unshifted ones would
            // nearly all be huge.
            return next() >> (next() % 64);
        case 4:
            // The divisor runs from 1 to 1000, so the quotient is always finite.
            return double(std::int64_t(next())) / double((next() % 1000) + 1);
        case 5: {
            std::string utf8;
            for (std::uint64_t n = next() % 24; n > 0; --n) {
                const char32_t c = characters[next() % std::size(characters)];
                // Encoded by hand as valid UTF-8, because dump() throws on a string that is not.
                // For example U+20AC becomes E2 82 AC, three bytes, and U+1F600 becomes F0 9F 98
                // 80.
                if (c < 0x80) {
                    utf8 += char(c);
                } else if (c < 0x800) {
                    utf8 += char(0xC0 | (c >> 6));
                    utf8 += char(0x80 | (c & 0x3F));
                } else if (c < 0x10000) {
                    utf8 += char(0xE0 | (c >> 12));
                    utf8 += char(0x80 | ((c >> 6) & 0x3F));
                    utf8 += char(0x80 | (c & 0x3F));
                } else {
                    utf8 += char(0xF0 | (c >> 18));
                    utf8 += char(0x80 | ((c >> 12) & 0x3F));
                    utf8 += char(0x80 | ((c >> 6) & 0x3F));
                    utf8 += char(0x80 | (c & 0x3F));
                }
            }
            return utf8;
        }
        case 6: {
            Json array = Json::array();
            for (std::uint64_t n = next() % 5; n > 0; --n)
                array.push_back(randomValue(depth + 1));
            return array;
        }
        default: {
            Json object = Json::object();
            // With only the names k0 to k3, a later value may overwrite an earlier one, so an
            // object can end up with fewer than n members and its text never repeats a name.
            for (std::uint64_t n = next() % 5; n > 0; --n)
                object["k" + std::to_string(next() % 4)] = randomValue(depth + 1);
            return object;
        }
        }
    };
    for (int i = 0; i < 500; ++i) {
        // The text is parsed again for the expected value instead of using the generated one: a
        // positive std::int64_t is stored as signed but read back as unsigned, which sameKinds
        // would reject.
        const std::string text = randomValue(0).dump();
        SCOPED_TRACE(text);
        EXPECT_TRUE(sameKinds(parseBoundedJson(text), Json::parse(text)));
        EXPECT_TRUE(sameKinds(parseBoundedJsonOrDiscarded(text), Json::parse(text)));
    }
}

TEST(BoundedJsonTest, ASnapshotBodyIsJudgedByItsShapeHoweverItIsRead)
{
    struct Case
    {
        std::string text;
        bool refused; // with two blob values allowed
    };
    const std::string bom = "\xEF\xBB\xBF";
    const std::string good =
        R"({"since":3,"snapshot":{"schemaVersion":34,"tables":{"a":[{"id":"x","n":-1.5,"b":[1,2],"c":null,"d":true}],"e":[]},"head":"h"}})";
    const Case cases[] = {
        {good, false},
        {bom + good, false},
        {R"({"snap\u0073hot":{"t\u0061bles":{"a":[{}]}}})", false},
        {R"({"snapshot":{}}  )", false},
        {"[1,2]", true},
        {"7", true},
        {bom + "[1]", true},
        {R"({"other":{}})", true},
        {R"({"other":[]})", true},
        {R"({"snapshot":{"meta":{}}})", true},
        {R"({"snapshot":[]})", true},
        {R"({"snapshot":{"tables":{"a":"x"}}})", true},
        {R"({"snapshot":{"tables":{"a":{}}}})", true},
        {R"({"snapshot":{"tables":{"a":[1]}}})", true},
        {R"({"snapshot":{"tables":{"a":[[]]}}})", true},
        {R"({"snapshot":{"tables":{"a":[{"b":{}}]}}})", true},
        {R"({"snapshot":{"tables":{"a":[{"b":["x"]}]}}})", true},
        {R"({"snapshot":{"tables":{"a":[{"b":[[1]]}]}}})", true},
        {R"({"snapshot":{"tables":{"a":[{"b":[1,2]},{"b":[3]}]}}})", true},
        {R"({"snapshot":{"tables":{"a":[{"b":[1]},{"b":[3]}]}}})", false},
        {bom + R"({"snapshot":{"tables":{"a":[{"b":[1,2,3]}]}}})", true},
        // Malformed text is the reader's to answer, unless the shape was
        // refused before the fault.
        {R"({"snapshot":{"tables":{"a":[{"id":tru}]}}})", false},
        {R"({"snapshot":{"tables":{"a":[1 x)", true},
        {R"({"snapshot":{"tables":{"a":["\x"]}}})", false},
        {R"({"snapshot":{}} x)", false},
        {"{\"snapshot\":{\"tables\":{\"a\":[{\"id\":\"\xC3\x28\"}]}}}", false},
        {R"({"snapshot":{"tables":{"a":[{"n":1e999}]}}})", false},
        {"", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // False means only that the shape gave no ground for refusal before the text ended or
        // broke off, not that the text can be parsed: the empty text gives false too.
        EXPECT_EQ(jsonRefusedAsSnapshotBody(c.text, 1000, 2), c.refused);
    }
}
