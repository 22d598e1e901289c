#include "data/bounded_json.h"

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
    if (const std::size_t at = jsonDepthExceededAt(text, maxDepth))
        throw JsonInputError(JsonInputError::Reason::TooDeep, at,
                             "JSON nested deeper than " + std::to_string(maxDepth) + " levels");
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::parse_error &error) {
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
    return Json::parse(text.begin(), text.end(), nullptr, false);
}
