/*
 * Decodes a stored list in stages (variant type, nesting depth, parse, array check), and a stage
 * that fails ends in an empty list.
 */
#include "models/worker_qualifications.h"

#include "base/bounded_json.h"

#include <nlohmann/json.hpp>

QStringList WorkerQualifications::decode(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString)
        return {};
    const QString text = value.toString();
    if (text.isEmpty())
        return {};
    const QByteArray utf8 = text.toUtf8();
    // Too deep a nesting is treated like a syntax error: both give a discarded value, as the final
    // false stops parse() from throwing.
    const nlohmann::json parsed =
        jsonDepthExceededAt({utf8.constData(), size_t(utf8.size())})
            ? nlohmann::json(nlohmann::json::value_t::discarded)
            : nlohmann::json::parse(utf8.constBegin(), utf8.constEnd(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array())
        return {};
    QStringList items;
    for (const nlohmann::json &item : parsed) {
        // Other items are skipped: ["A", 3, "B", "A"] gives A, B.
        if (!item.is_string())
            continue;
        const QString entry = QString::fromStdString(item.get<std::string>());
        if (!items.contains(entry))
            items.append(entry);
    }
    return items;
}
