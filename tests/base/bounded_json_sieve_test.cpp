#include "base/bounded_json.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using Json = nlohmann::ordered_json;

const std::string kRow1 = R"({"id":"r1","n":1})";
const std::string kRow2 = R"({"id":"r2","n":2})";
const std::string kRow3 = "{\"id\":\"r3\",\"v\":[1,{\"x\":\"\xc3\xa9\"}],\"w\":-2.5}";

// Leaves out the rows whose exact text it holds, in the tables it names.
class TextSieve : public RowSieve
{
public:
    std::set<std::string> tables{"a", "c"};
    std::set<std::string> rows{kRow1, kRow3};
    mutable std::vector<std::vector<std::pair<std::string, std::string>>> membersSeen;

    bool sifts(std::string_view table) const override { return tables.count(std::string(table)); }
    bool drops(const SnapshotRowText &row) const override
    {
        std::vector<std::pair<std::string, std::string>> members;
        for (const auto &[name, value] : row.members)
            members.emplace_back(name, value);
        membersSeen.push_back(std::move(members));
        return rows.count(std::string(row.text)) > 0;
    }
};

std::string body(const std::string &tables, const std::string &snapshotMembers = {})
{
    return R"({"ok":true,"applied":0,"snapshot":{"recordCount":3,)" + snapshotMembers +
           R"("tables":)" + tables + "}}";
}

struct SieveCase
{
    const char *what;
    std::string text;
    // Rows expected to be left out: table -> positions in its array.
    std::vector<std::pair<std::string, std::vector<std::size_t>>> left;
};

// The library's reading of the text without the rows expected to be left out.
Json expectedValue(const SieveCase &c)
{
    Json value = Json::parse(c.text, nullptr, false);
    if (value.is_discarded())
        return value;
    for (const auto &[table, positions] : c.left) {
        Json &rows = value["snapshot"]["tables"][table];
        for (auto at = positions.rbegin(); at != positions.rend(); ++at)
            rows.erase(rows.begin() + std::ptrdiff_t(*at));
    }
    return value;
}

void expectLeftOut(const SieveCase &c, const std::vector<SievedTable> &leftOut,
                   const TextSieve &sieve)
{
    ASSERT_EQ(leftOut.size(), c.left.size());
    for (std::size_t i = 0; i < leftOut.size(); ++i) {
        EXPECT_EQ(leftOut[i].table, c.left[i].first);
        ASSERT_EQ(leftOut[i].rows.size(), c.left[i].second.size());
        for (std::size_t j = 0; j < leftOut[i].rows.size(); ++j) {
            EXPECT_EQ(leftOut[i].rows[j].first, c.left[i].second[j]);
            EXPECT_TRUE(sieve.rows.count(std::string(leftOut[i].rows[j].second)));
            // The view lies inside the text read.
            EXPECT_GE(leftOut[i].rows[j].second.data(), c.text.data());
            EXPECT_LE(leftOut[i].rows[j].second.data() + leftOut[i].rows[j].second.size(),
                      c.text.data() + c.text.size());
        }
    }
}

} // namespace

// With a sieve, a reading is the library's reading less exactly the rows the
// sieve drops, in the snapshot's tables only; any text the direct reader does
// not take is read whole by the library, with nothing left out, so values and
// errors stay those of the reading without a sieve.
TEST(BoundedJsonSieveTest, LeftOutRowsAreExactlyTheDroppedOnesAndFaultsReadWhole)
{
    const std::string plain = "[" + kRow1 + "," + kRow2 + "," + kRow3 + "]";
    const std::vector<SieveCase> cases = {
        {"rows as sent", body(R"({"a":)" + plain + R"(,"b":[)" + kRow1 + "]}"),
         {{"a", {0, 2}}}},
        {"whitespace between rows and members outside rows",
         " {\"snapshot\" : { \"tables\" :\n{ \"a\" : [ " + kRow1 + " ,\n\t" + kRow2 + " , " + kRow3 +
             " ] } } } ",
         {{"a", {0, 2}}}},
        {"whitespace inside a row", body(R"({"a":[{ "id":"r1","n":1},)" + kRow3 + "]}"),
         {{"a", {1}}}},
        {"members in another order", body(R"({"a":[{"n":1,"id":"r1"}]})"), {}},
        {"a value changed", body(R"({"a":[{"id":"r1","n":2},)" + kRow1 + "]}"), {{"a", {1}}}},
        {"elements that are not objects", body(R"({"a":[1,)" + kRow1 + R"(,null,[],"x"]}"),
         {{"a", {1}}}},
        {"a table not sifted", body(R"({"b":)" + plain + "}"), {}},
        {"tables outside the snapshot", R"({"tables":{"a":)" + plain + "}}", {}},
        {"an escaped member name", body(R"({"a":[{"i\u0064":"r1","n":1},)" + kRow1 + "]}"),
         {{"a", {1}}}},
        {"two tables lose rows", R"({"snapshot":{"tables":{"a":[)" + kRow3 + R"(],"c":[)" + kRow2 +
                                     "," + kRow1 + "]}}}",
         {{"a", {0}}, {"c", {1}}}},
        // Read whole by the library: nothing left out.
        {"a repeated table", body(R"({"a":)" + plain + R"(,"a":[)" + kRow2 + "]}"), {}},
        {"a repeated snapshot",
         R"({"snapshot":{"tables":{"a":)" + plain + R"(}},"snapshot":{"tables":{"a":[)" + kRow1 +
             "]}}}",
         {}},
        {"a fault after the dropped rows", body(R"({"a":)" + plain + "}") + " x", {}},
        {"a fault inside a row the sieve would drop",
         body(R"({"a":[{"id":"r1","n":01}]})"), {}},
        {"a number beyond 64 bits later on",
         body(R"({"a":)" + plain + R"(,"b":[{"n":18446744073709551616}]})"), {}},
        {"a byte order mark", "\xef\xbb\xbf" + body(R"({"a":)" + plain + "}"), {}},
    };
    for (const SieveCase &c : cases) {
        SCOPED_TRACE(c.what);
        const Json expected = expectedValue(c);
        TextSieve sieve;
        std::vector<SievedTable> leftOut{SievedTable{"stale", {}}};
        const Json read = parseBoundedJsonOrDiscarded(c.text, sieve, leftOut);
        EXPECT_EQ(read.is_discarded(), expected.is_discarded());
        if (!expected.is_discarded())
            EXPECT_EQ(read.dump(), expected.dump());
        {
            SCOPED_TRACE("discarding reading");
            expectLeftOut(c, leftOut, sieve);
        }

        // The raising reading: the same value, or the library's error.
        std::string expectedError;
        try {
            const Json library = Json::parse(c.text);
            (void)library;
        } catch (const Json::exception &error) {
            expectedError = error.what();
        }
        leftOut.assign(1, SievedTable{"stale", {}});
        try {
            const Json value = parseBoundedJson(c.text, kJsonDepthLimit, c.text.size(), sieve, leftOut);
            EXPECT_TRUE(expectedError.empty()) << expectedError;
            EXPECT_EQ(value.dump(), expected.dump());
            expectLeftOut(c, leftOut, sieve);
        } catch (const JsonInputError &error) {
            EXPECT_EQ(error.what(), expectedError);
            EXPECT_TRUE(leftOut.empty());
        }
    }
}

// The sieve sees each row's members as written, and a text whose long
// strings are capped is read whole by the library with nothing left out.
TEST(BoundedJsonSieveTest, RowsAreOfferedWithTheirMembersAndCappedTextsAreNotSifted)
{
    const std::string text = body("{\"a\":[" + kRow3 + ",{\"i\\u0064\":1}]}");
    TextSieve sieve;
    std::vector<SievedTable> leftOut;
    const Json read = parseBoundedJsonOrDiscarded(text, sieve, leftOut);
    ASSERT_EQ(sieve.membersSeen.size(), 1u); // the escaped name is not offered
    const std::vector<std::pair<std::string, std::string>> members = {
        {"id", "\"r3\""}, {"v", "[1,{\"x\":\"\xc3\xa9\"}]"}, {"w", "-2.5"}};
    EXPECT_EQ(sieve.membersSeen.front(), members);
    ASSERT_EQ(leftOut.size(), 1u);
    EXPECT_EQ(read["snapshot"]["tables"]["a"].size(), 1u);

    // Cells of at most 11 bytes: the long id is capped, so nothing is sifted.
    const std::string withLongCell = body("{\"a\":[" + kRow1 + ",{\"id\":\"a-long-identifier\"}]}");
    leftOut.assign(1, SievedTable{"stale", {}});
    const Json capped = parseBoundedJson(withLongCell, kJsonDepthLimit, 11, sieve, leftOut);
    EXPECT_TRUE(leftOut.empty());
    ASSERT_EQ(capped["snapshot"]["tables"]["a"].size(), 2u);
    EXPECT_EQ(capped["snapshot"]["tables"]["a"][1]["id"], std::string(12, 'x'));
}
