#pragma once

// The acceptance rule of a drawn signature: a JSON array of strokes, each an
// array of [x, y] points given as fractions (0 to 1) of the pad's size.

#include <QString>

#include <nlohmann/json.hpp>

// True for 1 to 200 strokes, each an array of points of exactly two finite
// numbers within 0..1, 3 to 12,000 points in all, and a drawn length (the sum of
// |dx| + |dy| between consecutive points of each stroke) above 0.03. Never raises.
bool validSignature(const nlohmann::ordered_json &value);

// validSignature of the decoded JSON text; text that is not JSON is not valid.
bool validSignatureText(const QString &jsonText);
