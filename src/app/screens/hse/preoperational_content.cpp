#include "screens/hse/preoperational_content.h"

#include "screens/warehouse/catalog_texts.h"

std::optional<double> preopNumber(const QString &typed)
{
    // The shared reader already refuses what is not a finite number; an
    // exponent is no way to type kilometres either.
    if (typed.contains(QLatin1Char('e'), Qt::CaseInsensitive))
        return std::nullopt;
    return catalogText::typedNumber(typed);
}

QString preopOdometerText(const QVariant &value, const QString &fallback)
{
    if (!value.isValid() || value.isNull())
        return fallback;
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok)
        return fallback;
    return catalogText::storedNumber(number);
}

bool preopIsOpen(const Row &record)
{
    return record.text(QStringLiteral("status")).trimmed() == QLatin1String("OPEN");
}
