#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

// JSON that comes from outside this node (request bodies, a master's replies,
// JSON columns written by peers) is parsed only through these functions. A
// value nested deeper than the limit is refused before it is parsed: copying,
// comparing or writing out a JSON value recurses once per level, so an
// unbounded depth would let one small body exhaust a thread's stack.

inline constexpr int kJsonDepthLimit = 256;

// Why a JSON text was refused.
class JsonInputError : public std::runtime_error
{
public:
    enum class Reason { Malformed, TooDeep, NumberOutOfRange };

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

// The 1-based position of the first bracket that opens a level deeper than
// maxDepth, or 0 when the text never nests that deep. Brackets inside strings
// do not count. Linear, no allocation.
std::size_t jsonDepthExceededAt(std::string_view text, int maxDepth = kJsonDepthLimit);

// Parses a whole JSON text. Raises JsonInputError for malformed text, a
// nesting deeper than maxDepth, or a number beyond what a value can hold.
nlohmann::ordered_json parseBoundedJson(std::string_view text, int maxDepth = kJsonDepthLimit);
// The same for a request body whose strings are cells of at most
// maxStringBytes: a longer string (or member name) is kept as maxStringBytes + 1
// "x" characters, so it is still refused as too large where cells are
// checked, and the parser never gathers a copy of it.
nlohmann::ordered_json parseBoundedJson(std::string_view text, int maxDepth,
                                        std::size_t maxStringBytes);

// The same, answering a discarded value (is_discarded()) instead of raising.
nlohmann::ordered_json parseBoundedJsonOrDiscarded(std::string_view text,
                                                   int maxDepth = kJsonDepthLimit);
