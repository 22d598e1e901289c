#pragma once

// The one display order of people in crews, work orders, daily programmes and
// daily reports: by group when one is given, leaders first, then by name with
// accented vowels folded and Ñ after N.

#include <QList>
#include <QString>

#include <algorithm>
#include <vector>

// Trimmed, upper-cased; Á É Í Ó Ú Ü become plain vowels and Ñ becomes "N~".
// Also the key that people searches match against.
QString crewNameSortKey(const QString &text);

namespace crew_order_detail {

struct SortEntry
{
    QString group;
    bool leader = false;
    QString name;
    qsizetype index = 0;
};

inline bool entryBefore(const SortEntry &a, const SortEntry &b)
{
    if (a.group != b.group)
        return a.group < b.group;
    if (a.leader != b.leader)
        return a.leader;
    return a.name < b.name;
}

template <typename T, typename IsLeader, typename NameOf, typename GroupOf>
QList<T> ordered(const QList<T> &items, IsLeader &isLeader, NameOf &nameOf, GroupOf group)
{
    // Keys are computed once per item, not once per comparison.
    std::vector<SortEntry> entries;
    entries.reserve(std::size_t(items.size()));
    for (qsizetype i = 0; i < items.size(); ++i) {
        const T &item = items.at(i);
        entries.push_back(
            SortEntry{group(item), bool(isLeader(item)), crewNameSortKey(nameOf(item)), i});
    }
    std::stable_sort(entries.begin(), entries.end(), entryBefore);
    QList<T> result;
    result.reserve(items.size());
    for (const SortEntry &entry : entries)
        result.append(items.at(entry.index));
    return result;
}

} // namespace crew_order_detail

// A new list with the items in display order; the given list is not changed.
template <typename T, typename IsLeader, typename NameOf>
QList<T> orderCrew(const QList<T> &items, IsLeader isLeader, NameOf nameOf)
{
    return crew_order_detail::ordered(items, isLeader, nameOf, [](const T &) { return QString(); });
}

// As above, with the items first gathered into blocks by the key of `group`.
template <typename T, typename IsLeader, typename NameOf, typename GroupOf>
QList<T> orderCrew(const QList<T> &items, IsLeader isLeader, NameOf nameOf, GroupOf group)
{
    return crew_order_detail::ordered(items, isLeader, nameOf,
                                      [&](const T &item) { return crewNameSortKey(group(item)); });
}
