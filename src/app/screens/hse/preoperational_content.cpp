#include "screens/hse/preoperational_content.h"

#include "data/bounded_json.h"
#include "screens/warehouse/catalog_texts.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

Json parseStored(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return Json();
    const QByteArray utf8 = value.toString().trimmed().toUtf8();
    if (utf8.isEmpty())
        return Json();
    return parseBoundedJsonOrDiscarded({utf8.constData(), size_t(utf8.size())});
}

QString memberText(const Json &value)
{
    if (value.is_null())
        return QString();
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

} // namespace

PreoperationalChecks preopChecks(const QVariant &checksJson)
{
    PreoperationalChecks checks;
    const Json stored = parseStored(checksJson);
    if (!stored.is_object())
        return checks;
    for (auto it = stored.begin(); it != stored.end(); ++it)
        checks.insert(QString::fromStdString(it.key()), memberText(it.value()));
    return checks;
}

QList<PreoperationalFinding> preopFindings(const QVariant &findingsJson)
{
    QList<PreoperationalFinding> findings;
    const Json stored = parseStored(findingsJson);
    if (!stored.is_array())
        return findings;
    for (const Json &element : stored) {
        if (!element.is_object())
            continue;
        auto member = [&element](const char *name) {
            const auto found = element.find(name);
            return found == element.end() ? QString() : memberText(*found);
        };
        findings.append(PreoperationalFinding{member("item"), member("observation"),
                                              member("action"), member("responsible")});
    }
    return findings;
}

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
