#include "base/bounded_json.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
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
        while (j < size && text[j] != '"')
            j += text[j] == '\\' ? 2 : 1;
        if (j > size)
            j = size;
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

namespace {

// The SAX pass behind jsonRefusedAsSnapshotBody: every container opened is
// checked against the place it opens in, and the pass stops at the first one
// out of place.
class SnapshotBodyShape
{
public:
    using Json = nlohmann::ordered_json;

    explicit SnapshotBodyShape(std::size_t maxBlobValues)
        : m_blobValuesLeft(maxBlobValues)
    {}

    bool refused() const { return m_refused; }

    bool null() { return scalar(false); }
    bool boolean(bool) { return scalar(false); }
    bool number_integer(Json::number_integer_t) { return scalar(true); }
    bool number_unsigned(Json::number_unsigned_t) { return scalar(true); }
    bool number_float(Json::number_float_t, const Json::string_t &) { return scalar(true); }
    bool string(Json::string_t &) { return scalar(false); }
    bool binary(Json::binary_t &) { return refuse(); }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool key(Json::string_t &name)
    {
        m_key = name == "snapshot" ? Key::Snapshot : name == "tables" ? Key::Tables : Key::Other;
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &)
    {
        return false; // the reader reports it
    }

private:
    enum class Place { Body, Snapshot, Tables, Table, Row, Blob };
    enum class Key { Other, Snapshot, Tables };

    bool refuse()
    {
        m_refused = true;
        return false;
    }

    bool scalar(bool number)
    {
        if (m_stack.empty())
            return refuse();
        switch (m_stack.back()) {
        case Place::Body:
        case Place::Snapshot:
        case Place::Row:
            return true;
        case Place::Blob:
            if (!number || m_blobValuesLeft == 0)
                return refuse();
            --m_blobValuesLeft;
            return true;
        case Place::Tables:
        case Place::Table:
            return refuse();
        }
        return refuse();
    }

    bool open(bool object)
    {
        Place next;
        if (m_stack.empty()) {
            if (!object)
                return refuse();
            next = Place::Body;
        } else {
            switch (m_stack.back()) {
            case Place::Body:
                if (!object || m_key != Key::Snapshot)
                    return refuse();
                next = Place::Snapshot;
                break;
            case Place::Snapshot:
                if (!object || m_key != Key::Tables)
                    return refuse();
                next = Place::Tables;
                break;
            case Place::Tables:
                if (object)
                    return refuse();
                next = Place::Table;
                break;
            case Place::Table:
                if (!object)
                    return refuse();
                next = Place::Row;
                break;
            case Place::Row:
                if (object)
                    return refuse();
                next = Place::Blob;
                break;
            case Place::Blob:
            default:
                return refuse();
            }
        }
        m_stack.push_back(next);
        return true;
    }

    bool close()
    {
        if (!m_stack.empty())
            m_stack.pop_back();
        return true;
    }

    std::vector<Place> m_stack;
    Key m_key = Key::Other;
    std::size_t m_blobValuesLeft;
    bool m_refused = false;
};

} // namespace

namespace {

using OrderedObject = nlohmann::ordered_json::object_t;

// An object's members up to this count are searched in order; a larger
// object gets a hash index, so that each new member costs the same however
// many came before it.
constexpr std::size_t kIndexedFrom = 16;

// Positions of an object's members by name (open addressing over positions
// in the object's vector of members, which stay valid as it grows).
class MemberIndex
{
public:
    // The position of the member named `name`, or npos.
    std::size_t find(const OrderedObject &members, std::string_view name) const
    {
        if (m_slots.empty())
            return std::string::npos;
        const std::size_t mask = m_slots.size() - 1;
        for (std::size_t at = hash(name) & mask;; at = (at + 1) & mask) {
            const std::uint32_t entry = m_slots[at];
            if (entry == 0)
                return std::string::npos;
            if ((members.begin() + std::ptrdiff_t(entry - 1))->first == name)
                return entry - 1;
        }
    }

    // Indexes the members appended since the last call.
    void add(const OrderedObject &members)
    {
        if (members.size() * 2 > m_slots.size()) {
            std::size_t size = std::max<std::size_t>(64, m_slots.size());
            while (members.size() * 2 > size)
                size *= 2;
            m_slots.assign(size, 0);
            m_indexed = 0;
        }
        for (; m_indexed < members.size(); ++m_indexed)
            place((members.begin() + std::ptrdiff_t(m_indexed))->first, m_indexed);
    }

private:
    static std::size_t hash(std::string_view name) { return std::hash<std::string_view>()(name); }

    void place(std::string_view name, std::size_t position)
    {
        const std::size_t mask = m_slots.size() - 1;
        std::size_t at = hash(name) & mask;
        while (m_slots[at] != 0)
            at = (at + 1) & mask;
        m_slots[at] = std::uint32_t(position + 1);
    }

    std::vector<std::uint32_t> m_slots;
    std::size_t m_indexed = 0;
};

// The value of the member named `name`, appended (null) when the object lacks
// it: a repeated name keeps its first place, as the library's objects do.
// `added` tells which.
nlohmann::ordered_json &memberSlot(OrderedObject &members, MemberIndex &index,
                                   std::string_view name, bool &added)
{
    if (members.size() < kIndexedFrom) {
        for (auto &member : members) {
            if (member.first == name) {
                added = false;
                return member.second;
            }
        }
    } else if (const std::size_t at = index.find(members, name); at != std::string::npos) {
        added = false;
        return (members.begin() + std::ptrdiff_t(at))->second;
    }
    added = true;
    members.OrderedObject::Container::emplace_back(std::string(name), nullptr);
    if (members.size() >= kIndexedFrom)
        index.add(members);
    return members.back().second;
}

// Counts members as a text is read: per object against kJsonObjectMemberLimit,
// and in all against the text's own bound.
class MemberBudget
{
public:
    explicit MemberBudget(std::size_t total)
        : m_left(total)
    {}
    // One more member, the count-th of its object: false past either bound.
    bool take(std::size_t count)
    {
        if (count > kJsonObjectMemberLimit || m_left == 0)
            return false;
        --m_left;
        return true;
    }

private:
    std::size_t m_left;
};

JsonInputError tooManyMembers(std::size_t total)
{
    return JsonInputError(JsonInputError::Reason::TooManyMembers, 0,
                          "JSON object over " + std::to_string(kJsonObjectMemberLimit) +
                              " members, or over " + std::to_string(total) + " members in all");
}

// The library's reading of a whole value (json_sax_dom_parser), with its
// objects indexed and its members counted: the same values, the same faults
// at the same bytes, in time that grows with the text. Past a member bound it
// throws TooManyMembers, or (without exceptions) stops with the value
// discarded.
class IndexedDomBuilder
{
public:
    using Json = nlohmann::ordered_json;

    IndexedDomBuilder(Json &root, bool exceptions, std::size_t maxMembers)
        : m_root(root)
        , m_exceptions(exceptions)
        , m_budget(maxMembers)
        , m_maxMembers(maxMembers)
    {}

    bool errored() const { return m_errored; }

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(Json::number_integer_t value) { return put(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
    bool number_float(Json::number_float_t value, const Json::string_t &) { return put(value); }
    bool string(Json::string_t &value) { return put(std::move(value)); }
    bool binary(Json::binary_t &value) { return put(std::move(value)); }
    bool start_object(std::size_t)
    {
        m_stack.push_back({place(Json::value_t::object), {}, 0});
        return true;
    }
    bool start_array(std::size_t)
    {
        m_stack.push_back({place(Json::value_t::array), {}, 0});
        return true;
    }
    bool key(Json::string_t &name)
    {
        Level &level = m_stack.back();
        if (!m_budget.take(++level.members)) {
            m_errored = true;
            if (m_exceptions)
                throw tooManyMembers(m_maxMembers);
            return false;
        }
        bool added = false;
        m_element = &memberSlot(level.value->get_ref<Json::object_t &>(), level.index, name, added);
        return true;
    }
    bool end_object()
    {
        m_stack.pop_back();
        return true;
    }
    bool end_array()
    {
        m_stack.pop_back();
        return true;
    }
    template <class Exception>
    bool parse_error(std::size_t, const std::string &, const Exception &error)
    {
        m_errored = true;
        if (m_exceptions)
            throw error;
        return false;
    }

private:
    struct Level
    {
        Json *value;
        MemberIndex index;
        std::size_t members;
    };

    template <typename Value> bool put(Value &&value)
    {
        place(std::forward<Value>(value));
        return true;
    }

    template <typename Value> Json *place(Value &&value)
    {
        if (m_stack.empty()) {
            m_root = Json(std::forward<Value>(value));
            return &m_root;
        }
        Json &container = *m_stack.back().value;
        if (container.is_array()) {
            auto &elements = container.get_ref<Json::array_t &>();
            elements.emplace_back(std::forward<Value>(value));
            return &elements.back();
        }
        *m_element = Json(std::forward<Value>(value));
        return m_element;
    }

    Json &m_root;
    bool m_exceptions;
    MemberBudget m_budget;
    std::size_t m_maxMembers;
    std::vector<Level> m_stack;
    Json *m_element = nullptr;
    bool m_errored = false;
};

} // namespace

namespace {

// A reader for the common case: a well-formed text whose numbers and strings
// it can take exactly as the library's parser would (same values, same kinds:
// unsigned for a non-negative integer, signed for a negative one, a real for
// anything with a fraction or an exponent; a repeated member name keeps its
// first place and its last value). It builds the values straight from the
// text, with no token copied character by character. Anything else (a fault,
// a number beyond 64 bits, a byte order mark) makes it give up, and the
// library's parser reads the text instead, so every fault is still reported
// exactly as before. The depth has been checked before it runs.
class DirectReader
{
public:
    using Json = nlohmann::ordered_json;

    // It also gives up on a text nested deeper than maxDepth or holding a
    // string longer than maxString bytes as written: the caller's checks
    // then run as before.
    DirectReader(std::string_view text, int maxDepth = kJsonDepthLimit,
                 std::size_t maxString = std::string::npos, const RowSieve *sieve = nullptr,
                 std::vector<SievedTable> *leftOut = nullptr,
                 std::size_t maxMembers = kJsonNoMemberLimit)
        : m_at(text.data())
        , m_end(text.data() + text.size())
        , m_maxDepth(maxDepth)
        , m_maxString(maxString)
        , m_sieve(sieve)
        , m_leftOut(leftOut)
        , m_budget(maxMembers)
    {}

    bool read(Json &out)
    {
        if (m_at < m_end && static_cast<unsigned char>(*m_at) == 0xEF)
            return false; // a byte order mark: the library decides
        skipSpace();
        if (!value(out, 0, m_sieve ? Place::Root : Place::Other))
            return false;
        skipSpace();
        return m_at == m_end;
    }

private:
    static constexpr int kReserveLevels = 8;

    // Where a value stands on the way to the rows a sieve sees: the body, its
    // "snapshot", the snapshot's "tables", one table's array.
    enum class Place { Other, Root, Snapshot, Tables, Table };

    const char *m_at;
    const char *m_end;
    int m_maxDepth;
    std::size_t m_maxString;
    const RowSieve *m_sieve;
    std::vector<SievedTable> *m_leftOut;
    // Members left to read: past a bound the library's reading (which
    // counts them the same way) names the fault.
    MemberBudget m_budget;
    // The member count of the last object read at each level: objects of one
    // array (the rows of a table) have the same members.
    std::size_t m_lastMembers[kReserveLevels] = {};
    // The members of the row being sifted (see scanRow).
    std::vector<std::pair<std::string_view, std::string_view>> m_rowMembers;

    // A sink for strings that are only checked, not kept.
    struct Discard
    {
        void append(const char *, std::size_t) {}
        void push_back(char) {}
        void clear() {}
    };

    void skipSpace()
    {
        while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
            ++m_at;
    }

    bool literal(std::string_view word)
    {
        if (std::size_t(m_end - m_at) < word.size() || std::string_view(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }

    bool value(Json &out, int level, Place place = Place::Other, std::string_view name = {})
    {
        if (m_at >= m_end)
            return false;
        switch (*m_at) {
        case '{':
            return level < m_maxDepth && object(out, level, place);
        case '[':
            return level < m_maxDepth && array(out, level, place, name);
        case '"': {
            std::string text;
            if (!string(text))
                return false;
            out = Json(std::move(text));
            return true;
        }
        case 't':
            out = true;
            return literal("true");
        case 'f':
            out = false;
            return literal("false");
        case 'n':
            out = nullptr;
            return literal("null");
        default:
            return number(out);
        }
    }

    // Where a member of an object at `place` stands.
    static Place memberPlace(Place place, const std::string &name)
    {
        switch (place) {
        case Place::Root:
            return name == "snapshot" ? Place::Snapshot : Place::Other;
        case Place::Snapshot:
            return name == "tables" ? Place::Tables : Place::Other;
        case Place::Tables:
            return Place::Table;
        default:
            return Place::Other;
        }
    }

    bool object(Json &out, int level, Place place)
    {
        ++m_at; // {
        out = Json::object();
        auto &members = out.get_ref<Json::object_t &>();
        if (level < kReserveLevels && m_lastMembers[level] > 0)
            members.reserve(m_lastMembers[level]);
        skipSpace();
        if (m_at < m_end && *m_at == '}') {
            ++m_at;
            return true;
        }
        std::string name;
        MemberIndex index;
        for (std::size_t count = 1;; ++count) {
            if (!memberName(name) || !m_budget.take(count))
                return false;
            // As the library does: a repeated name keeps its place and takes
            // the later value.
            bool added = false;
            Json &slot = memberSlot(members, index, name, added);
            const Place inner = memberPlace(place, name);
            // Rows left out of a value that a repeated name then replaces
            // would be listed wrongly: the library reads such a text.
            if (inner != Place::Other && !added)
                return false;
            if (!value(slot, level + 1, inner, name))
                return false;
            const After after = afterElement('}');
            if (after == After::Fault)
                return false;
            if (after == After::Closed) {
                if (level < kReserveLevels)
                    m_lastMembers[level] = members.size();
                return true;
            }
        }
    }

    bool array(Json &out, int level, Place place, std::string_view name)
    {
        ++m_at; // [
        out = Json::array();
        auto &elements = out.get_ref<Json::array_t &>();
        skipSpace();
        if (m_at < m_end && *m_at == ']') {
            ++m_at;
            return true;
        }
        const bool sifting = place == Place::Table && m_sieve->sifts(name);
        SievedTable *left = nullptr;
        for (std::size_t index = 0;; ++index) {
            if (sifting && m_at < m_end && *m_at == '{') {
                const char *start = m_at;
                bool offered = false;
                if (scanRow(level + 1, offered) && offered &&
                    m_sieve->drops(SnapshotRowText{
                        name, index, std::string_view(start, std::size_t(m_at - start)),
                        m_rowMembers})) {
                    if (!left) {
                        m_leftOut->push_back(SievedTable{std::string(name), {}});
                        left = &m_leftOut->back();
                    }
                    left->rows.emplace_back(index,
                                            std::string_view(start, std::size_t(m_at - start)));
                    const After after = afterElement(']');
                    if (after != After::More)
                        return after == After::Closed;
                    continue;
                }
                m_at = start; // built as any other row
            }
            elements.emplace_back();
            if (!value(elements.back(), level + 1))
                return false;
            const After after = afterElement(']');
            if (after != After::More)
                return after == After::Closed;
        }
    }

    // A member's name (written, when asked, as it stands between its quotes)
    // and the colon after it; leaves m_at at the member's value.
    template <typename Out> bool memberName(Out &name, std::string_view *written = nullptr)
    {
        if (m_at >= m_end || *m_at != '"')
            return false;
        const char *start = m_at + 1;
        if (!string(name))
            return false;
        if (written)
            *written = std::string_view(start, std::size_t(m_at - 1 - start));
        skipSpace();
        if (m_at >= m_end || *m_at != ':')
            return false;
        ++m_at;
        skipSpace();
        return true;
    }

    // Checks one value at this level exactly as value() reads it, building
    // nothing.
    bool scan(int level)
    {
        if (m_at >= m_end)
            return false;
        switch (*m_at) {
        case '{':
        case '[': {
            if (level >= m_maxDepth)
                return false;
            const char close = *m_at == '{' ? '}' : ']';
            ++m_at;
            skipSpace();
            if (m_at < m_end && *m_at == close) {
                ++m_at;
                return true;
            }
            for (std::size_t count = 1;; ++count) {
                Discard name;
                if (close == '}' && (!memberName(name) || !m_budget.take(count)))
                    return false;
                if (!scan(level + 1))
                    return false;
                const After after = afterElement(close);
                if (after != After::More)
                    return after == After::Closed;
            }
        }
        case '"': {
            Discard text;
            return string(text);
        }
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default: {
            Json scratch;
            return number(scratch);
        }
        }
    }

public:
    // Reads the text as jsonRefusedAsSnapshotBody does, building nothing:
    // Refused at the first value no snapshot body holds, Fits when the
    // whole text is read without one, Unknown when this reader gives up
    // before (the library's reading then decides).
    enum class Shape { Fits, Refused, Unknown };
    Shape snapshotShape(std::size_t maxBlobValues)
    {
        m_blobValuesLeft = maxBlobValues;
        m_shapeRefused = false;
        if (m_at < m_end && static_cast<unsigned char>(*m_at) == 0xEF)
            return Shape::Unknown;
        skipSpace();
        const bool read = shapeValue(0, ShapePlace::Top, false);
        if (m_shapeRefused)
            return Shape::Refused;
        skipSpace();
        return read && m_at == m_end ? Shape::Fits : Shape::Unknown;
    }

    // The members of the one object the text holds (see jsonObjectMembers).
    bool members(std::vector<std::pair<std::string_view, std::string_view>> &out)
    {
        bool offered = false;
        const bool read = m_at < m_end && *m_at == '{' && scanRow(0, offered) && offered;
        skipSpace();
        out.swap(m_rowMembers);
        return read && m_at == m_end;
    }

private:
    // Where a value stands in a snapshot body (see snapshotShape): what
    // holds it.
    enum class ShapePlace { Top, Body, Snapshot, Tables, Table, Row, Blob };
    std::size_t m_blobValuesLeft = 0;
    bool m_shapeRefused = false;

    bool refuseShape()
    {
        m_shapeRefused = true;
        return false;
    }

    // One value held at `place` (a member named "snapshot" or "tables" when
    // `named`), judged as the library's events would judge it: a container
    // as it opens, a scalar once read whole.
    bool shapeValue(int level, ShapePlace place, bool named)
    {
        if (m_at >= m_end)
            return false;
        const char opening = *m_at;
        if (opening == '{' || opening == '[') {
            if (level >= m_maxDepth)
                return false;
            const bool object = opening == '{';
            ShapePlace inner;
            if (object && place == ShapePlace::Top)
                inner = ShapePlace::Body;
            else if (object && named && place == ShapePlace::Body)
                inner = ShapePlace::Snapshot;
            else if (object && named && place == ShapePlace::Snapshot)
                inner = ShapePlace::Tables;
            else if (!object && place == ShapePlace::Tables)
                inner = ShapePlace::Table;
            else if (object && place == ShapePlace::Table)
                inner = ShapePlace::Row;
            else if (!object && place == ShapePlace::Row)
                inner = ShapePlace::Blob;
            else
                return refuseShape();
            const char close = object ? '}' : ']';
            ++m_at;
            skipSpace();
            if (m_at < m_end && *m_at == close) {
                ++m_at;
                return true;
            }
            // Only these places care which member a value is.
            const bool names = inner == ShapePlace::Body || inner == ShapePlace::Snapshot;
            const std::string_view wanted = inner == ShapePlace::Body ? "snapshot" : "tables";
            std::string name;
            for (std::size_t count = 1;; ++count) {
                bool isWanted = false;
                if (object) {
                    if (names) {
                        if (!memberName(name))
                            return false;
                        isWanted = name == wanted;
                    } else {
                        Discard skipped;
                        if (!memberName(skipped))
                            return false;
                    }
                    if (!m_budget.take(count))
                        return false;
                }
                if (!shapeValue(level + 1, inner, isWanted))
                    return false;
                const After after = afterElement(close);
                if (after != After::More)
                    return after == After::Closed;
            }
        }
        bool isNumber = false;
        switch (opening) {
        case '"': {
            Discard text;
            if (!string(text))
                return false;
            break;
        }
        case 't':
            if (!literal("true"))
                return false;
            break;
        case 'f':
            if (!literal("false"))
                return false;
            break;
        case 'n':
            if (!literal("null"))
                return false;
            break;
        default: {
            Json scratch;
            if (!number(scratch))
                return false;
            isNumber = true;
        }
        }
        switch (place) {
        case ShapePlace::Body:
        case ShapePlace::Snapshot:
        case ShapePlace::Row:
            return true;
        case ShapePlace::Blob:
            if (!isNumber || m_blobValuesLeft == 0)
                return refuseShape();
            --m_blobValuesLeft;
            return true;
        default:
            return refuseShape();
        }
    }

    // Checks a row object at m_at (at this level) as value() would read it
    // and gathers its members in m_rowMembers; offered is false when a member
    // name holds an escape. Leaves m_at after the object.
    bool scanRow(int level, bool &offered)
    {
        m_rowMembers.clear();
        offered = true;
        if (level >= m_maxDepth)
            return false;
        ++m_at; // {
        skipSpace();
        if (m_at < m_end && *m_at == '}') {
            ++m_at;
            return true;
        }
        for (std::size_t count = 1;; ++count) {
            Discard name;
            std::string_view written;
            if (!memberName(name, &written) || !m_budget.take(count))
                return false;
            if (written.find('\\') != std::string_view::npos)
                offered = false;
            const char *valueStart = m_at;
            if (!scan(level + 1))
                return false;
            m_rowMembers.emplace_back(written,
                                      std::string_view(valueStart, std::size_t(m_at - valueStart)));
            const After after = afterElement('}');
            if (after != After::More)
                return after == After::Closed;
        }
    }

    enum class After { More, Closed, Fault };

    // What follows an element of a container: a comma (and the next element),
    // the container's closing bracket, or anything else.
    After afterElement(char close)
    {
        skipSpace();
        if (m_at >= m_end)
            return After::Fault;
        if (*m_at == ',') {
            ++m_at;
            skipSpace();
            return After::More;
        }
        if (*m_at != close)
            return After::Fault;
        ++m_at;
        return After::Closed;
    }

    static int hexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    bool hex4(unsigned &code)
    {
        if (m_end - m_at < 4)
            return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const int digit = hexDigit(m_at[i]);
            if (digit < 0)
                return false;
            code = code * 16 + unsigned(digit);
        }
        m_at += 4;
        return true;
    }

    template <typename Out> static void appendUtf8(Out &out, unsigned code)
    {
        if (code < 0x80) {
            out.push_back(char(code));
        } else if (code < 0x800) {
            out.push_back(char(0xC0 | (code >> 6)));
            out.push_back(char(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(char(0xE0 | (code >> 12)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (code >> 18)));
            out.push_back(char(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(char(0x80 | (code & 0x3F)));
        }
    }

    // One well-formed UTF-8 sequence of two to four bytes at m_at (the
    // library accepts exactly these), copied to out.
    template <typename Out> bool multibyte(Out &out)
    {
        const int length = utf8SequenceLength(reinterpret_cast<const unsigned char *>(m_at),
                                              reinterpret_cast<const unsigned char *>(m_end));
        if (length < 2)
            return false;
        out.append(m_at, std::size_t(length));
        m_at += length;
        return true;
    }

    template <typename Out> bool string(Out &out)
    {
        const char *const opening = m_at;
        if (!stringContent(out))
            return false;
        // As long as the library would be given it (see longStrings).
        return std::size_t(m_at - opening) - 2 <= m_maxString;
    }

    // Gives up as soon as the string as written is longer than maxString,
    // before copying more of it: a string of a hundred megabytes is never
    // gathered whole.
    template <typename Out> bool stringContent(Out &out)
    {
        ++m_at; // the opening quote
        const char *const first = m_at;
        out.clear();
        for (;;) {
            if (std::size_t(m_at - first) > m_maxString)
                return false;
            // Plain characters up to the next quote, escape, control or
            // non-ASCII byte are taken at once, eight at a time first.
            const char *run = m_at;
            while (m_end - m_at >= 8) {
                std::uint64_t word;
                std::memcpy(&word, m_at, sizeof word);
                if (endsPlainJsonRun(word))
                    break;
                m_at += 8;
            }
            while (m_at < m_end) {
                const unsigned char c = static_cast<unsigned char>(*m_at);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                    break;
                ++m_at;
            }
            if (std::size_t(m_at - first) > m_maxString)
                return false;
            out.append(run, std::size_t(m_at - run));
            if (m_at >= m_end)
                return false;
            const unsigned char c = static_cast<unsigned char>(*m_at);
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c >= 0x80) {
                if (!multibyte(out))
                    return false;
                continue;
            }
            // An escape.
            if (m_end - m_at < 2)
                return false;
            const char kind = m_at[1];
            m_at += 2;
            switch (kind) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                unsigned code = 0;
                if (!hex4(code))
                    return false;
                if (code >= 0xDC00 && code <= 0xDFFF)
                    return false;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    unsigned second = 0;
                    if (m_end - m_at < 2 || m_at[0] != '\\' || m_at[1] != 'u')
                        return false;
                    m_at += 2;
                    if (!hex4(second) || second < 0xDC00 || second > 0xDFFF)
                        return false;
                    code = 0x10000 + ((code - 0xD800) << 10) + (second - 0xDC00);
                }
                appendUtf8(out, code);
                break;
            }
            default:
                return false;
            }
        }
    }

    bool number(Json &out)
    {
        const char *start = m_at;
        const bool negative = m_at < m_end && *m_at == '-';
        if (negative)
            ++m_at;
        if (m_at >= m_end || *m_at < '0' || *m_at > '9')
            return false;
        std::uint64_t whole = 0;
        bool overflow = false;
        if (*m_at == '0') {
            ++m_at;
        } else {
            while (m_at < m_end && *m_at >= '0' && *m_at <= '9') {
                const unsigned digit = unsigned(*m_at - '0');
                if (whole > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                    overflow = true;
                else
                    whole = whole * 10 + digit;
                ++m_at;
            }
        }
        bool real = false;
        if (m_at < m_end && *m_at == '.') {
            real = true;
            ++m_at;
            if (m_at >= m_end || *m_at < '0' || *m_at > '9')
                return false;
            while (m_at < m_end && *m_at >= '0' && *m_at <= '9')
                ++m_at;
        }
        if (m_at < m_end && (*m_at == 'e' || *m_at == 'E')) {
            real = true;
            ++m_at;
            if (m_at < m_end && (*m_at == '+' || *m_at == '-'))
                ++m_at;
            if (m_at >= m_end || *m_at < '0' || *m_at > '9')
                return false;
            while (m_at < m_end && *m_at >= '0' && *m_at <= '9')
                ++m_at;
        }
        if (!real) {
            if (overflow)
                return false; // read as a real by the library
            if (!negative) {
                out = Json(std::uint64_t(whole));
                return true;
            }
            if (whole > std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1)
                return false;
            out = Json(whole == std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                           ? std::numeric_limits<std::int64_t>::min()
                           : -std::int64_t(whole));
            return true;
        }
        double number = 0;
        const auto [end, error] = std::from_chars(start, m_at, number);
        if (error != std::errc() || end != m_at || !std::isfinite(number))
            return false;
        out = Json(number);
        return true;
    }
};

} // namespace

bool jsonRefusedAsSnapshotBody(std::string_view text, std::size_t maxStringBytes,
                               std::size_t maxBlobValues)
{
    using Json = nlohmann::ordered_json;
    // Read directly when it can be (a few times faster than the library's
    // events); the library decides what the direct reading gives up on.
    const DirectReader::Shape direct =
        DirectReader(text, kJsonDepthLimit).snapshotShape(maxBlobValues);
    if (direct != DirectReader::Shape::Unknown)
        return direct == DirectReader::Shape::Refused;
    SnapshotBodyShape shape(maxBlobValues);
    const std::vector<LongString> cuts = maxStringBytes >= text.size()
                                             ? std::vector<LongString>()
                                             : longStrings(text, maxStringBytes);
    try {
        if (cuts.empty())
            Json::sax_parse(text.begin(), text.end(), &shape);
        else
            Json::sax_parse(CappedTextIterator(text, &cuts, maxStringBytes, 0),
                            CappedTextIterator(text, &cuts, maxStringBytes, text.size()), &shape);
    } catch (const Json::exception &) {
        // A fault the reader reports.
    }
    return shape.refused();
}

bool jsonObjectMembers(std::string_view objectText,
                       std::vector<std::pair<std::string_view, std::string_view>> &members)
{
    return DirectReader(objectText).members(members);
}

namespace {

// The text read directly, or nothing when the library's parser must read it
// (and then no row is left out).
std::optional<nlohmann::ordered_json> readDirectly(std::string_view text, int maxDepth,
                                                   std::size_t maxString, const RowSieve *sieve,
                                                   std::vector<SievedTable> *leftOut,
                                                   std::size_t maxMembers)
{
    nlohmann::ordered_json value;
    if (leftOut)
        leftOut->clear();
    if (!DirectReader(text, maxDepth, maxString, sieve, leftOut, maxMembers).read(value)) {
        if (leftOut)
            leftOut->clear();
        return std::nullopt;
    }
    return value;
}

} // namespace

namespace {

nlohmann::ordered_json parseBounded(std::string_view text, int maxDepth, std::size_t maxStringBytes,
                                    const RowSieve *sieve, std::vector<SievedTable> *leftOut,
                                    std::size_t maxMembers)
{
    using Json = nlohmann::ordered_json;
    // A text the direct reader takes whole is nested no deeper than the limit
    // and holds no string over the cap: the checks below would pass it
    // unchanged.
    if (std::optional<Json> direct =
            readDirectly(text, maxDepth, maxStringBytes, sieve, leftOut, maxMembers))
        return std::move(*direct);
    if (const std::size_t at = jsonDepthExceededAt(text, maxDepth))
        throw JsonInputError(JsonInputError::Reason::TooDeep, at,
                             "JSON nested deeper than " + std::to_string(maxDepth) + " levels");
    // No string can be longer than the text: then there is nothing to cut
    // and the text is read as it is.
    const std::vector<LongString> cuts =
        maxStringBytes >= text.size() ? std::vector<LongString>() : longStrings(text, maxStringBytes);
    Json value;
    IndexedDomBuilder builder(value, true, maxMembers);
    try {
        if (cuts.empty())
            Json::sax_parse(text.begin(), text.end(), &builder);
        else
            Json::sax_parse(CappedTextIterator(text, &cuts, maxStringBytes, 0),
                            CappedTextIterator(text, &cuts, maxStringBytes, text.size()),
                            &builder);
    } catch (const Json::parse_error &error) {
        throw JsonInputError(JsonInputError::Reason::Malformed, error.byte, error.what());
    } catch (const Json::exception &error) {
        throw JsonInputError(JsonInputError::Reason::NumberOutOfRange, 0, error.what());
    }
    return value;
}

nlohmann::ordered_json parseBoundedOrDiscarded(std::string_view text, int maxDepth,
                                               const RowSieve *sieve,
                                               std::vector<SievedTable> *leftOut)
{
    using Json = nlohmann::ordered_json;
    if (std::optional<Json> direct = readDirectly(text, maxDepth, std::string::npos, sieve,
                                                  leftOut, kJsonNoMemberLimit))
        return std::move(*direct);
    if (jsonDepthExceededAt(text, maxDepth))
        return Json(Json::value_t::discarded);
    Json value;
    IndexedDomBuilder builder(value, false, kJsonNoMemberLimit);
    if (!Json::sax_parse(text.begin(), text.end(), &builder) || builder.errored())
        return Json(Json::value_t::discarded);
    return value;
}

} // namespace

nlohmann::ordered_json parseBoundedJson(std::string_view text, int maxDepth,
                                        std::size_t maxStringBytes, std::size_t maxMembers)
{
    return parseBounded(text, maxDepth, maxStringBytes, nullptr, nullptr, maxMembers);
}

nlohmann::ordered_json parseBoundedJson(std::string_view text, int maxDepth,
                                        std::size_t maxStringBytes, const RowSieve &sieve,
                                        std::vector<SievedTable> &leftOut, std::size_t maxMembers)
{
    return parseBounded(text, maxDepth, maxStringBytes, &sieve, &leftOut, maxMembers);
}

nlohmann::ordered_json parseBoundedJsonOrDiscarded(std::string_view text, int maxDepth)
{
    return parseBoundedOrDiscarded(text, maxDepth, nullptr, nullptr);
}

nlohmann::ordered_json parseBoundedJsonOrDiscarded(std::string_view text, const RowSieve &sieve,
                                                   std::vector<SievedTable> &leftOut, int maxDepth)
{
    return parseBoundedOrDiscarded(text, maxDepth, &sieve, &leftOut);
}
