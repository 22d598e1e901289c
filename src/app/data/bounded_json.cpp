/*
 * Parses JSON text under a depth limit and, when asked, a string length limit, applying both
 * before a value is built. A linear scan first counts the brackets outside strings, so text nested
 * too deeply never reaches the parser. When strings may be too long, a second scan lists them and
 * an iterator feeds the parser a short run of filler in place of each. Failures are raised as
 * JsonInputError, or answered as a discarded value by the last function.
 */
#include "data/bounded_json.h"

#include <iterator>
#include <vector>

std::size_t jsonDepthExceededAt(std::string_view text, int maxDepth)
{
    int depth = 0;
    bool inString = false;
    const char *const begin = text.data();
    const char *const end = begin + text.size();
    for (const char *p = begin; p < end; ++p) {
        const char c = *p;
        if (inString) {
            if (c == '\\')
                ++p; // the escaped character never ends the string
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            // With maxDepth 2, the text [[[ reaches depth 3 at index 2 and 3 is returned:
            // positions count from 1 so that 0 can mean the limit was never passed.
            if (++depth > maxDepth)
                return std::size_t(p - begin) + 1;
            break;
        case ']':
        case '}':
            // Unbalanced closers are the parser's to report.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return 0;
}

nlohmann::ordered_json parseBoundedJson(std::string_view text, int maxDepth)
{
    using Json = nlohmann::ordered_json;
    return parseBoundedJson(text, maxDepth, text.size());
}

namespace {

// The content of a string (between its quotes) longer than the cap.
struct LongString
{
    std::size_t begin;
    std::size_t end;
};

std::vector<LongString> longStrings(std::string_view text, std::size_t cap)
{
    std::vector<LongString> found;
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
        if (text[i] != '"')
            continue;
        const std::size_t begin = i + 1;
        std::size_t j = begin;
        // An escape is stepped over as a pair, so an escaped quote does not close the string. A
        // backslash as the last byte takes j one past the size, which the check below brings back.
        while (j < size && text[j] != '"')
            j += text[j] == '\\' ? 2 : 1;
        if (j > size)
            j = size;
        // With a cap of 4, abcd stays as it is and abcde is listed.
        if (j - begin > cap)
            found.push_back({begin, j});
        i = j; // the closing quote (or the end)
    }
    return found;
}

// Walks the text as if every long string held cap + 1 "x" characters: the
// parser then never gathers more than that of one string.
class CappedTextIterator
{
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char *;
    using reference = char;

    CappedTextIterator(std::string_view text, const std::vector<LongString> *cuts, std::size_t cap,
                       std::size_t at)
        : m_text(text)
        , m_cuts(cuts)
        , m_cap(cap)
        , m_at(at)
    {}

    char operator*() const { return m_fill > 0 ? 'x' : m_text[m_at]; }
    CappedTextIterator &operator++()
    {
        if (m_fill > 0) {
            // The position stays at the start of the string while the filler runs, then jumps to
            // the closing quote: for a cap of 4, five x and then the quote. The cuts must be in
            // text order, as m_cut moves only forward.
            if (--m_fill == 0)
                m_at = (*m_cuts)[m_cut++].end;
            return *this;
        }
        ++m_at;
        if (m_cut < m_cuts->size() && m_at == (*m_cuts)[m_cut].begin)
            m_fill = m_cap + 1;
        return *this;
    }
    CappedTextIterator operator++(int)
    {
        CappedTextIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CappedTextIterator &other) const
    {
        return m_at == other.m_at && m_fill == other.m_fill;
    }
    bool operator!=(const CappedTextIterator &other) const { return !(*this == other); }

private:
    std::string_view m_text;
    const std::vector<LongString> *m_cuts;
    std::size_t m_cap;
    std::size_t m_at;
    std::size_t m_fill = 0;
    std::size_t m_cut = 0;
};

} // namespace

nlohmann::ordered_json parseBoundedJson(std::string_view text, int maxDepth,
                                        std::size_t maxStringBytes)
{
    using Json = nlohmann::ordered_json;
    if (const std::size_t at = jsonDepthExceededAt(text, maxDepth))
        throw JsonInputError(JsonInputError::Reason::TooDeep, at,
                             "JSON nested deeper than " + std::to_string(maxDepth) + " levels");
    // No string can be longer than the text: then there is nothing to cut
    // and the text is read as it is.
    const std::vector<LongString> cuts =
        maxStringBytes >= text.size() ? std::vector<LongString>() : longStrings(text, maxStringBytes);
    try {
        if (cuts.empty())
            return Json::parse(text.begin(), text.end());
        // Both iterators point at cuts, which therefore has to outlive the parse. An unterminated
        // long string ends at text.size(), so its filler leads to the end iterator too.
        return Json::parse(CappedTextIterator(text, &cuts, maxStringBytes, 0),
                           CappedTextIterator(text, &cuts, maxStringBytes, text.size()));
    } catch (const Json::parse_error &error) {
        // parse_error derives from Json::exception, so it has to be caught first.
        throw JsonInputError(JsonInputError::Reason::Malformed, error.byte, error.what());
    } catch (const Json::exception &error) {
        throw JsonInputError(JsonInputError::Reason::NumberOutOfRange, 0, error.what());
    }
}

nlohmann::ordered_json parseBoundedJsonOrDiscarded(std::string_view text, int maxDepth)
{
    using Json = nlohmann::ordered_json;
    if (jsonDepthExceededAt(text, maxDepth))
        return Json(Json::value_t::discarded);
    // No callback and no exceptions: malformed text also comes back discarded.
    return Json::parse(text.begin(), text.end(), nullptr, false);
}
