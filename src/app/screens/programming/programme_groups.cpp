/*
 * Turns the flat list of a day's entries into the cards of the page and reads names and plates out
 * of entry texts. Each entry gets a text key, entries with equal keys share a card, and a second
 * pass derives each card's distinct orders and people before the cards are sorted.
 */
#include "screens/programming/programme_groups.h"

#include <QMap>
#include <QSet>

#include <algorithm>

bool ProgrammeGroup::isTemporary() const
{
    // The type is that of the first entry, so the group must hold one; groupProgrammeEntries makes
    // a group just when it has an entry to put in it.
    const QString type = crewType();
    return type == QLatin1String("RECORREDOR") || type == QLatin1String("INSPECTOR") ||
           type == QLatin1String("APOYO_CLIENTE") || type == QLatin1String("EXTRAORDINARY");
}

QString programmeGroupKey(const ProgramEntry &entry, const QHash<QString, WorkOrder> &orders)
{
    if (entry.crewType == QLatin1String("RECORREDOR"))
        return QStringLiteral("TEMP:RECORREDOR");
    if (entry.crewType == QLatin1String("INSPECTOR"))
        return QStringLiteral("TEMP:INSPECTOR");
    if (entry.crewType == QLatin1String("EXTRAORDINARY") && !entry.extraordinaryGroupId.isEmpty())
        return QStringLiteral("EXTRA:") + entry.extraordinaryGroupId;
    if (entry.crewType == QLatin1String("PRIMARY")) {
        const auto order = orders.constFind(entry.workOrderId);
        if (order != orders.constEnd() && !order->crewId.isEmpty())
            return QStringLiteral("PRIMARY:") + order->crewId;
    }
    // Also reached by an extraordinary entry without a group id and by a PRIMARY one whose order
    // is unknown or has no crew. Type APOYO_CLIENTE, name A and order 7 give "APOYO_CLIENTE:A:7".
    return entry.crewType + QLatin1Char(':') + entry.crewName + QLatin1Char(':') +
           entry.workOrderId;
}

QList<ProgrammeGroup> groupProgrammeEntries(const QList<ProgramEntry> &entries,
                                            const QHash<QString, WorkOrder> &orders)
{
    QList<ProgrammeGroup> groups;
    QHash<QString, qsizetype> index;
    for (const ProgramEntry &entry : entries) {
        const QString key = programmeGroupKey(entry, orders);
        auto found = index.constFind(key);
        if (found == index.constEnd()) {
            ProgrammeGroup group;
            group.key = key;
            group.rank = entry.crewType == QLatin1String("RECORREDOR")  ? 0
                         : entry.crewType == QLatin1String("INSPECTOR") ? 1
                                                                        : 2;
            // The hash keeps positions, not pointers, since appending may move the groups in
            // memory. The positions hold until the sort below.
            found = index.insert(key, groups.size());
            groups.append(group);
        }
        groups[*found].entries.append(entry);
    }
    for (ProgrammeGroup &group : groups) {
        QSet<QString> seenOrders;
        QHash<QString, qsizetype> person;
        for (const ProgramEntry &entry : std::as_const(group.entries)) {
            if (!seenOrders.contains(entry.workOrderId)) {
                seenOrders.insert(entry.workOrderId);
                const auto order = orders.constFind(entry.workOrderId);
                if (order != orders.constEnd())
                    group.workOrders.append(*order);
            }
            const auto kept = person.constFind(entry.userId);
            if (kept == person.constEnd()) {
                person.insert(entry.userId, group.people.size());
                group.people.append(entry);
            } else if (entry.isLeader && !group.people[*kept].isLeader) {
                // The leader's entry takes the place of the person's earlier one, so the order of
                // people stays: Ana, Luis, Ana as leader gives Ana as leader, then Luis.
                group.people[*kept] = entry;
            }
        }
    }
    std::stable_sort(groups.begin(), groups.end(),
                     [](const ProgrammeGroup &a, const ProgrammeGroup &b) {
                         if (a.rank != b.rank)
                             return a.rank < b.rank;
                         // Keys compare as text, so "PRIMARY:10" comes before "PRIMARY:9".
                         return a.key < b.key;
                     });
    return groups;
}

namespace {
const QString kSeparator = QStringLiteral(" · ");
}

QString vehicleNameFromEntry(const ProgramEntry &entry)
{
    const QString text = entry.vehicleCode.trimmed();
    if (text.isEmpty())
        return QString();
    // The last separator counts: "A · B · C" has the name "A · B" and the plate "C". Trimming
    // turns "A · " into "A ·", which holds no full separator and is all name.
    const qsizetype at = text.lastIndexOf(kSeparator);
    if (at > 0)
        return text.left(at).trimmed();
    return text;
}

QString vehiclePlateFromEntry(const ProgramEntry &entry)
{
    const QString text = entry.vehicleCode.trimmed();
    if (text.isEmpty())
        return QString();
    const qsizetype at = text.lastIndexOf(kSeparator);
    if (at > 0 && at + kSeparator.size() < text.size()) {
        const QString plate = text.mid(at + kSeparator.size()).trimmed();
        return plate.isEmpty() ? QString() : plate;
    }
    return QString();
}

QStringList personnelForOrder(const QString &workOrderId, const QList<ProgramEntry> &entries)
{
    QStringList names;
    for (const ProgramEntry &entry : entries) {
        if (entry.workOrderId != workOrderId)
            continue;
        const QString name = entry.workerName.trimmed();
        if (!name.isEmpty() && !names.contains(name))
            names.append(name);
    }
    // Comparing by code puts accented capitals after Z, so "Ángel" follows "Zoe".
    std::sort(names.begin(), names.end(), [](const QString &a, const QString &b) { return a < b; });
    return names;
}
