/*
 * Reads work orders from database rows and derives the texts, filters and search that lists need.
 * Both factories go through one template, so an order comes out the same from either source. The
 * remaining methods work only on the members and keep no shared state. Searching passes the query
 * and the order's own texts through the same normalisation, which is what makes them comparable.
 */
#include "models/work_order.h"

#include "base/row.h"
#include "models/record_support.h"

#include <QStringList>

namespace {

// One reading for a Row and for a statement's current row.
template <typename Source> WorkOrder readOrder(Source &row)
{
    // Source is deduced as const Row from fromRow and as StatementRow from fromStatement, so each
    // helper called here has to accept both. A column added here reaches both factories.
    WorkOrder order;
    order.id = requiredText(row, QStringLiteral("id"));
    order.branchId = requiredText(row, QStringLiteral("branch_id"));
    order.internalCode = requiredText(row, QStringLiteral("internal_code"));
    order.officialNumber = nullableText(row, QStringLiteral("official_number"));
    order.type = requiredText(row, QStringLiteral("type"));
    order.title = requiredText(row, QStringLiteral("title")).toUpper();
    order.description = nullableText(row, QStringLiteral("description"));
    order.location = nullableUpperText(row, QStringLiteral("location"));
    order.status = requiredText(row, QStringLiteral("status"));
    order.pdfPath = nullableText(row, QStringLiteral("pdf_path"));
    order.leaderUserId = nullableText(row, QStringLiteral("leader_user_id"));
    order.leaderName = nullableUpperText(row, QStringLiteral("leader_name"));
    order.startDate = nullableText(row, QStringLiteral("start_date"));
    order.endDate = nullableText(row, QStringLiteral("end_date"));
    order.startTime = nullableText(row, QStringLiteral("start_time"));
    order.endTime = nullableText(row, QStringLiteral("end_time"));
    order.memberCount = numberAsInt(row, QStringLiteral("member_count"), 0);
    order.createdAt = requiredText(row, QStringLiteral("created_at"));
    order.crewId = nullableText(row, QStringLiteral("crew_id"));
    order.progressPercent = numberAsInt(row, QStringLiteral("progress_percent"), 0);
    order.startedAt = nullableText(row, QStringLiteral("started_at"));
    return order;
}

} // namespace

WorkOrder WorkOrder::fromRow(const Row &row)
{
    return readOrder(row);
}

WorkOrder WorkOrder::fromStatement(StatementRow &row)
{
    return readOrder(row);
}

QString WorkOrder::displayNumberOf(const QString &officialNumber, const QString &internalCode)
{
    // A number of blanks only counts as unknown. With code "B-7", a null number gives "B-7 · OT
    // PENDIENTE", while "4512" gives "OT 4512" and leaves the code out.
    if (!officialNumber.isNull() && !officialNumber.trimmed().isEmpty())
        return QStringLiteral("OT ") + officialNumber;
    return internalCode + QStringLiteral(" · OT PENDIENTE");
}

QString WorkOrder::normalizeSearchText(const QString &text)
{
    // Upper-casing first means the switch needs only the capital accented letters: "ñ" becomes "Ñ"
    // here and "N" below.
    const QString upper = text.trimmed().toUpper();
    QString out;
    out.reserve(upper.size());
    // Remembers that separators were passed without writing anything yet. "Cañería, nivel-2"
    // becomes "CANERIA NIVEL 2": the comma and blank together leave one blank, and the hyphen
    // leaves another.
    bool pendingBlank = false;
    for (const QChar c : upper) {
        QChar mapped = c;
        // The cases are precomposed letters. A separate combining mark is neither A–Z nor 0–9, so
        // it acts as a separator.
        switch (c.unicode()) {
        case 0x00C1:
        case 0x00C0:
        case 0x00C4:
        case 0x00C2:
            mapped = QLatin1Char('A');
            break;
        case 0x00C9:
        case 0x00C8:
        case 0x00CB:
        case 0x00CA:
            mapped = QLatin1Char('E');
            break;
        case 0x00CD:
        case 0x00CC:
        case 0x00CF:
        case 0x00CE:
            mapped = QLatin1Char('I');
            break;
        case 0x00D3:
        case 0x00D2:
        case 0x00D6:
        case 0x00D4:
            mapped = QLatin1Char('O');
            break;
        case 0x00DA:
        case 0x00D9:
        case 0x00DC:
        case 0x00DB:
            mapped = QLatin1Char('U');
            break;
        case 0x00D1:
            mapped = QLatin1Char('N');
            break;
        default:
            break;
        }
        const ushort u = mapped.unicode();
        const bool kept = (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9');
        if (!kept) {
            pendingBlank = true;
            continue;
        }
        // The blank is written only once a kept character follows and something precedes it, so
        // leading and trailing separators leave no trace.
        if (pendingBlank && !out.isEmpty())
            out += QLatin1Char(' ');
        pendingBlank = false;
        out += mapped;
    }
    return out;
}

QString WorkOrder::statusLabelOf(const QString &status)
{
    if (status == QLatin1String("PROGRAMMED"))
        return QStringLiteral("PROGRAMADA");
    if (status == QLatin1String("ASSIGNED"))
        return QStringLiteral("ASIGNADA");
    if (status == QLatin1String("STANDBY"))
        return QStringLiteral("EN ESPERA");
    if (status == QLatin1String("IN_PROGRESS"))
        return QStringLiteral("EN EJECUCIÓN");
    if (status == QLatin1String("PAUSED"))
        return QStringLiteral("EN PAUSA");
    // Two codes share this label, and matchesState pairs the same two. Change both places
    // together, or a filter will disagree with the label on screen.
    if (status == QLatin1String("FIELD_FINISHED") || status == QLatin1String("FINALIZED"))
        return QStringLiteral("TERMINADA EN CAMPO");
    if (status == QLatin1String("PENDING_DOCUMENT_CLOSURE"))
        return QStringLiteral("PENDIENTE DE CIERRE DOCUMENTAL");
    if (status == QLatin1String("CLOSED"))
        return QStringLiteral("CERRADA");
    // Any unmatched status, not just one particular code, reads as awaiting scheduling.
    return QStringLiteral("PENDIENTE DE PROGRAMACIÓN");
}

QString WorkOrder::typeLabelOf(const QString &type)
{
    if (type == QLatin1String("PREVENTIVE"))
        return QStringLiteral("MANTENIMIENTO PREVENTIVO");
    if (type == QLatin1String("CORRECTIVE"))
        return QStringLiteral("MANTENIMIENTO CORRECTIVO");
    if (type == QLatin1String("SUPPORT"))
        return QStringLiteral("APOYO");
    return type.toUpper();
}

QString WorkOrder::scheduleLabel() const
{
    const QString noDate = QStringLiteral("SIN FECHA");
    QString label = (startDate.isNull() ? noDate : startDate) + QStringLiteral(" → ") +
                    (endDate.isNull() ? noDate : endDate);
    // The time part appears as soon as either time is known, with dashes for the other: a start of
    // 08:00 and no end adds " · 08:00–--:--".
    if (!startTime.isNull() || !endTime.isNull()) {
        const QString noTime = QStringLiteral("--:--");
        label += QStringLiteral(" · ") + (startTime.isNull() ? noTime : startTime) +
                 QStringLiteral("–") + (endTime.isNull() ? noTime : endTime);
    }
    return label;
}

bool WorkOrder::canDelete() const
{
    // Only a running or paused order is held back; every other status, an unknown one included,
    // allows deletion.
    return status != QLatin1String("IN_PROGRESS") && status != QLatin1String("PAUSED");
}

bool WorkOrder::matchesState(const QString &filter) const
{
    if (filter.isNull())
        return true;
    if (status == filter)
        return true;
    // The pairing goes one way: a "FINALIZED" filter does not match an order in "FIELD_FINISHED".
    return filter == QLatin1String("FIELD_FINISHED") && status == QLatin1String("FINALIZED");
}

bool WorkOrder::matchesSearch(const QString &query) const
{
    // A query of blanks or punctuation alone normalises to nothing and so matches every order,
    // just like an empty one.
    const QString normalizedQuery = normalizeSearchText(query);
    if (normalizedQuery.isEmpty())
        return true;
    const QStringList parts = {officialNumber.isNull() ? QString() : officialNumber,
                               internalCode,
                               displayNumber(),
                               title,
                               location.isNull() ? QString() : location,
                               typeLabel(),
                               description.isNull() ? QString() : description};
    // The blank between parts keeps the end of one from joining the start of the next into a false
    // word. The display number always contributes "OT", so that word alone excludes no order.
    const QString haystack = normalizeSearchText(parts.join(QLatin1Char(' ')));
    const QStringList tokens = normalizedQuery.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    // Tokens are matched as substrings, in any order and possibly in different parts: "45 bomb"
    // finds an order numbered 4512 titled "BOMBA".
    for (const QString &token : tokens) {
        if (!haystack.contains(token))
            return false;
    }
    return true;
}
