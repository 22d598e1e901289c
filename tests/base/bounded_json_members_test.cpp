// Members of a JSON text: an object may hold kJsonObjectMemberLimit of them, a
// text no more than its reader allows in all, both refused as they are read;
// repeated names read as the library reads them however large the object;
// and the reading's time grows with the text, not with the square of an
// object's members.

#include "base/bounded_json.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

namespace {

using Json = nlohmann::ordered_json;

const std::string kByteOrderMark = "\xEF\xBB\xBF";

// An object of `count` members "k0", "k1", ...; every seventh member from the
// twentieth on repeats an earlier name with a value of another kind.
std::string objectText(std::size_t count, bool repeats = false)
{
    std::string text = "{";
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            text += ',';
        if (repeats && i >= 20 && i % 7 == 0)
            text += "\"k" + std::to_string(i / 3) + "\":[" + std::to_string(i) + ",{\"n\":2.0}]";
        else
            text += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
    }
    return text + "}";
}

// CPU seconds this thread has spent so far.
double threadSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

} // namespace

// Small objects are searched in order, larger ones through an index: either
// way a repeated name keeps its first place and takes its last value, as the
// library's reading does, on the direct reading and on the library-driven one
// (a byte order mark sends the text there).
TEST(BoundedJsonMembersTest, RepeatedNamesReadAsTheLibraryReadsThemAtEverySize)
{
    for (std::size_t count : {3u, 15u, 16u, 17u, 40u, 1000u, 3000u}) {
        SCOPED_TRACE(count);
        const std::string text =
            "{\"rows\":[" + objectText(count, true) + "," + objectText(count / 2 + 1, true) + "]}";
        const std::string expected = Json::parse(text).dump();
        EXPECT_EQ(parseBoundedJson(text).dump(), expected);
        EXPECT_EQ(parseBoundedJsonOrDiscarded(text).dump(), expected);
        EXPECT_EQ(parseBoundedJson(kByteOrderMark + text).dump(), expected);
        EXPECT_EQ(parseBoundedJsonOrDiscarded(kByteOrderMark + text).dump(), expected);
    }
}

TEST(BoundedJsonMembersTest, MembersPastTheBoundsAreRefusedAsTheyAreRead)
{
    const std::size_t limit = kJsonObjectMemberLimit;
    const std::string hundred = objectText(100);
    const std::string threeHundred = "[" + hundred + "," + hundred + "," + hundred + "]";
    struct Case
    {
        const char *name;
        std::string text;
        std::size_t maxMembers;
        bool refused;
    };
    const Case cases[] = {
        {"an object at the limit", objectText(limit), kJsonNoMemberLimit, false},
        {"an object past it", objectText(limit + 1), kJsonNoMemberLimit, true},
        {"past it with repeated names", objectText(limit + 1, true), kJsonNoMemberLimit, true},
        {"a row past it inside a copy",
         "{\"snapshot\":{\"tables\":{\"t\":[{\"id\":\"a\"}," + objectText(limit + 1) + "]}}}",
         kJsonNoMemberLimit, true},
        {"past it on the library's reading", kByteOrderMark + objectText(limit + 1),
         kJsonNoMemberLimit, true},
        {"past it with a number the library reads", "[1e999999," + objectText(limit + 1) + "]",
         kJsonNoMemberLimit, false /* the number is the fault named first */},
        {"all members within the text's bound", threeHundred, 300, false},
        {"one member over the text's bound", threeHundred, 299, true},
        {"over the text's bound on the library's reading", kByteOrderMark + threeHundred, 299,
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parseBoundedJson(c.text, kJsonDepthLimit, std::string::npos, c.maxMembers);
            EXPECT_FALSE(c.refused);
        } catch (const JsonInputError &error) {
            EXPECT_EQ(error.reason() == JsonInputError::Reason::TooManyMembers, c.refused)
                << error.what();
        }
        if (c.maxMembers == kJsonNoMemberLimit && c.refused)
            EXPECT_TRUE(parseBoundedJsonOrDiscarded(c.text).is_discarded());
    }
}

// Ten objects at the member limit (a hundred thousand members) are read, and
// an object of two hundred thousand members refused, in well under a second
// of CPU, on both readings; an object searched member by member took four
// seconds for the first.
TEST(BoundedJsonMembersTest, ManyMembersReadInTimeThatGrowsWithTheText)
{
    std::string many = "[";
    for (int i = 0; i < 10; ++i)
        many += (i > 0 ? "," : "") + objectText(kJsonObjectMemberLimit);
    many += "]";
    const std::string oneHuge = objectText(200000);
    for (const std::string &prefix : {std::string(), kByteOrderMark}) {
        SCOPED_TRACE(prefix.empty() ? "direct" : "library");
        const double start = threadSeconds();
        const Json value = parseBoundedJson(prefix + many);
        EXPECT_EQ(value.size(), 10u);
        EXPECT_THROW(parseBoundedJson(prefix + oneHuge), JsonInputError);
        EXPECT_LT(threadSeconds() - start, 1.0);
    }
}
