#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// JSON that comes from outside this node (request bodies, a master's replies,
// JSON columns written by peers) is parsed only through these functions. A
// value nested deeper than the limit is refused before it is parsed: copying,
// comparing or writing out a JSON value recurses once per level, so an
// unbounded depth would let one small body exhaust a thread's stack.

inline constexpr int kJsonDepthLimit = 256;

// Members one object may hold, everywhere. Objects are rows, a copy's tables
// and the fields of a request: none comes near it. Past it a text is refused
// as it is read, so that no caller ever walks an object of a million keys.
inline constexpr std::size_t kJsonObjectMemberLimit = 10000;
// No bound on the members of a whole text (the readings that take one refuse
// a text holding more members, all objects together, than they allow).
inline constexpr std::size_t kJsonNoMemberLimit = std::size_t(-1);

// Why a JSON text was refused.
class JsonInputError : public std::runtime_error
{
public:
    enum class Reason { Malformed, TooDeep, NumberOutOfRange, TooManyMembers };

    JsonInputError(Reason reason, std::size_t byte, const std::string &message)
        : std::runtime_error(message)
        , m_reason(reason)
        , m_byte(byte)
    {}
    Reason reason() const { return m_reason; }
    // The 1-based position of the offending byte (0 when unknown).
    std::size_t byte() const { return m_byte; }

private:
    Reason m_reason;
    std::size_t m_byte;
};

// Length of the well-formed UTF-8 sequence at p (1..4), or 0 when it is not
// well formed or cut short by end (overlong forms, surrogates and code points
// above U+10FFFF included): the rules the JSON library reads and writes by.
inline int utf8SequenceLength(const unsigned char *p, const unsigned char *end)
{
    const unsigned char c = p[0];
    const auto cont = [&](int i, unsigned char low = 0x80, unsigned char high = 0xBF) {
        return p + i < end && p[i] >= low && p[i] <= high;
    };
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        return cont(1) ? 2 : 0;
    if (c == 0xE0)
        return cont(1, 0xA0, 0xBF) && cont(2) ? 3 : 0;
    if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF)
        return cont(1) && cont(2) ? 3 : 0;
    if (c == 0xED)
        return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
    if (c == 0xF0)
        return cont(1, 0x90, 0xBF) && cont(2) && cont(3) ? 4 : 0;
    if (c >= 0xF1 && c <= 0xF3)
        return cont(1) && cont(2) && cont(3) ? 4 : 0;
    if (c == 0xF4)
        return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
    return 0;
}

// Whether any of eight bytes (read as one word) ends a plain run of JSON
// string text: a quote, a backslash, a control character or a non-ASCII byte.
// A plain byte may be flagged too when a lower byte is one of those; a special
// byte is never missed.
inline bool endsPlainJsonRun(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    constexpr std::uint64_t highs = 0x8080808080808080ull;
    const auto zeroIn = [](std::uint64_t v) { return (v - ones) & ~v & highs; };
    return ((word & highs) | zeroIn(word ^ (ones * '"')) | zeroIn(word ^ (ones * '\\')) |
            ((word - ones * 0x20) & ~word & highs)) != 0;
}

// The 1-based position of the first bracket that opens a level deeper than
// maxDepth, or 0 when the text never nests that deep. Brackets inside strings
// do not count. Linear, no allocation.
std::size_t jsonDepthExceededAt(std::string_view text, int maxDepth = kJsonDepthLimit);

// Parses a whole JSON text. Raises JsonInputError for malformed text, a
// nesting deeper than maxDepth, or a number beyond what a value can hold.
nlohmann::ordered_json parseBoundedJson(std::string_view text, int maxDepth = kJsonDepthLimit);
// Every reading also refuses an object of more than kJsonObjectMemberLimit
// members (TooManyMembers), and takes time in proportion to the text: a
// repeated member name is found through an index once an object grows.
//
// The same for a request body whose strings are cells of at most
// maxStringBytes: a longer string (or member name) is kept as maxStringBytes + 1
// "x" characters, so it is still refused as too large where cells are
// checked, and the parser never gathers a copy of it. A text holding more than
// maxMembers members in all its objects together is refused (TooManyMembers)
// once the reading gets there.
nlohmann::ordered_json parseBoundedJson(std::string_view text, int maxDepth,
                                        std::size_t maxStringBytes,
                                        std::size_t maxMembers = kJsonNoMemberLimit);

// The same, answering a discarded value (is_discarded()) instead of raising.
nlohmann::ordered_json parseBoundedJsonOrDiscarded(std::string_view text,
                                                   int maxDepth = kJsonDepthLimit);

// Whether a body meant to carry a snapshot holds something no such body can:
// anything but {"snapshot": {..., "tables": {"<table>": [<row>, ...]}}} with
// plain values (strings, numbers, booleans, null) in every other member, in
// each row, and arrays of numbers (blob cells) in rows only up to maxBlobValues
// numbers in all. Read as the text streams by, building no value (a string is
// gathered only up to maxStringBytes + 1 bytes). A text that is not well-formed
// JSON is not refused here: the reader reports its fault as it always does.
bool jsonRefusedAsSnapshotBody(std::string_view text, std::size_t maxStringBytes,
                               std::size_t maxBlobValues);

// --- Row sieve -------------------------------------------------------------
//
// A sync body holds its snapshot as {"snapshot": {..., "tables": {"<table>":
// [<row object>, ...], ...}}}. A row sieve sees each row object of those
// arrays as text before it is built and may leave it out of the value read:
// a reader that already holds a row with exactly these bytes need not build
// it again.

// One row object of snapshot.tables.<table>, as its text. Only rows the
// reader would read as they are, and whose member names hold no escape, are
// offered.
struct SnapshotRowText
{
    std::string_view table; // the table's member name
    std::size_t index;      // the row's position in the table's array
    std::string_view text;  // the object's exact bytes, from '{' to '}'
    // Its members in text order: the name as written between its quotes and
    // the exact text of its value.
    const std::vector<std::pair<std::string_view, std::string_view>> &members;
};

class RowSieve
{
public:
    virtual ~RowSieve() = default;
    // Whether the rows of this table are offered to drops() (asked once per
    // table array).
    virtual bool sifts(std::string_view table) const = 0;
    // Whether this row is left out of the value read.
    virtual bool drops(const SnapshotRowText &row) const = 0;
};

// The rows a sieve left out of one table, in text order: each row's position in
// the table's array and its exact text (a view into the text read, valid
// while that text is).
struct SievedTable
{
    std::string table;
    std::vector<std::pair<std::size_t, std::string_view>> rows;
};

// The readings above with a sieve: rows it drops are left out of the value and
// listed in leftOut (in text order, one entry per table that lost any). When
// the text is not one the direct reader takes (any fault, a byte order mark,
// a number beyond 64 bits, a long string capped, a repeated "snapshot" or
// "tables" or table name), the library's parser reads it whole, nothing is
// left out and leftOut comes back empty: results and errors are exactly those
// of the readings without a sieve. drops() may therefore be asked about rows
// that are kept after all; it should decide, not record.
nlohmann::ordered_json parseBoundedJson(std::string_view text, int maxDepth,
                                        std::size_t maxStringBytes, const RowSieve &sieve,
                                        std::vector<SievedTable> &leftOut,
                                        std::size_t maxMembers = kJsonNoMemberLimit);
nlohmann::ordered_json parseBoundedJsonOrDiscarded(std::string_view text, const RowSieve &sieve,
                                                   std::vector<SievedTable> &leftOut,
                                                   int maxDepth = kJsonDepthLimit);

// The members of one JSON object text as the sieve sees them (name as written
// between its quotes, exact text of the value), for a row a sieve left out.
// False when the text is not one well-formed object the direct reader takes,
// or a member name holds an escape.
bool jsonObjectMembers(std::string_view objectText,
                       std::vector<std::pair<std::string_view, std::string_view>> &members);
