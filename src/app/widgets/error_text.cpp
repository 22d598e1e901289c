#include "widgets/error_text.h"

#include "base/errors.h"

#include <stdexcept>

QString fullErrorText(const std::exception &failure)
{
    const QString message = QString::fromUtf8(failure.what());
    if (dynamic_cast<const RuleError *>(&failure))
        return QStringLiteral("Bad state: ") + message;
    if (dynamic_cast<const std::invalid_argument *>(&failure))
        return QStringLiteral("Invalid argument(s): ") + message;
    if (dynamic_cast<const FormatError *>(&failure))
        return QStringLiteral("FormatException: ") + message;
    return message;
}
