#pragma once

#include <QString>

#include <exception>

// The full text of a failure as forms show it: the kind label, then the
// message ("Bad state: " for a broken rule, "Invalid argument(s): " for
// malformed input); any other failure gives its own description.
QString fullErrorText(const std::exception &failure);
