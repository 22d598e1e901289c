/*
 * Judges a drawn signature in one walk over its decoded JSON, checking shape and range point by
 * point while adding up points and pen travel. The text variant decodes first and then hands over
 * to the same walk, so both apply one rule.
 */
#include "models/drawn_signature.h"

#include "base/bounded_json.h"

#include <cmath>

namespace {

constexpr std::size_t kMaxStrokes = 200;
constexpr std::size_t kMaxPoints = 12000;
constexpr std::size_t kMinPoints = 3;
constexpr double kMinLength = 0.03;

bool readCoordinate(const nlohmann::ordered_json &value, double &out)
{
    // The type is tested first because get<double> throws on a value that is not a number.
    if (!value.is_number())
        return false;
    out = value.get<double>();
    return std::isfinite(out) && out >= 0.0 && out <= 1.0;
}

} // namespace

bool validSignature(const nlohmann::ordered_json &value)
{
    if (!value.is_array() || value.empty() || value.size() > kMaxStrokes)
        return false;
    std::size_t points = 0;
    double length = 0.0;
    for (const auto &stroke : value) {
        if (!stroke.is_array())
            return false;
        // Starting afresh with each stroke keeps the jump between two strokes out of the length.
        bool havePrevious = false;
        double previousX = 0.0, previousY = 0.0;
        for (const auto &point : stroke) {
            double x = 0.0, y = 0.0;
            if (!point.is_array() || point.size() != 2 || !readCoordinate(point[0], x) ||
                !readCoordinate(point[1], y))
                return false;
            if (++points > kMaxPoints)
                return false;
            if (havePrevious)
                length += std::fabs(x - previousX) + std::fabs(y - previousY);
            previousX = x;
            previousY = y;
            havePrevious = true;
        }
    }
    // Three points at x 0.10, 0.10 and 0.12 on one height travel 0.02 and are refused as too
    // short.
    return points >= kMinPoints && length > kMinLength;
}

bool validSignatureText(const QString &jsonText)
{
    const auto value = parseBoundedJsonOrDiscarded(jsonText.toStdString());
    return !value.is_discarded() && validSignature(value);
}
