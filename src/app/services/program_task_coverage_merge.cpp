/*
 * Folds the rows in one pass: a hash maps each key to a position in a list, so lookups stay cheap
 * while the list keeps first-seen order. The row that opens an entry fixes its identifying values,
 * and later rows can only turn the covered flag on or add workers and work orders. Names are
 * sorted once at the end, when the entries become variant maps again.
 */
#include "services/program_task_coverage_merge.h"

#include <QHash>
#include <QMetaType>
#include <QStringList>

#include <algorithm>

namespace {

struct MergedTask
{
    // Held as the original variants, so a number or null leaves as it came; the trimmed or
    // upper-cased text serves only as the key.
    QVariant taskId;
    QVariant code;
    QVariant name;
    bool covered = false;
    QStringList workers;
    QStringList workOrders;
};

QString textOf(const QVariantMap &row, const QString &key)
{
    const QVariant value = row.value(key);
    if (!value.isValid() || value.isNull())
        return QString();
    return value.toString();
}

// Only a real boolean true counts: texts and numbers do not.
bool isTrue(const QVariant &value)
{
    return value.typeId() == QMetaType::Bool && value.toBool();
}

QStringList workersOf(const QVariantMap &row)
{
    QStringList names;
    const QVariant value = row.value(QStringLiteral("workers"));
    const QVariantList list = value.canConvert<QVariantList>() ? value.toList() : QVariantList();
    for (const QVariant &item : list) {
        const QString name = item.toString().trimmed();
        if (!name.isEmpty())
            names.append(name);
    }
    return names;
}

} // namespace

QList<QVariantMap> mergeProgramTaskCoverageRows(const QList<QVariantMap> &rows)
{
    QList<MergedTask> merged;
    QHash<QString, qsizetype> indexByKey;
    for (const QVariantMap &row : rows) {
        // Ids and codes share one key space: a row with task_id "A1" and another with only code
        // "a1" meet in the same entry.
        QString key = textOf(row, QStringLiteral("task_id")).trimmed();
        if (key.isEmpty())
            key = textOf(row, QStringLiteral("code")).trimmed().toUpper();
        if (key.isEmpty())
            continue;
        const QString label = textOf(row, QStringLiteral("work_order")).trimmed();
        const QStringList workers = workersOf(row);
        const bool covered = isTrue(row.value(QStringLiteral("covered")));

        auto found = indexByKey.constFind(key);
        if (found == indexByKey.constEnd()) {
            MergedTask task;
            task.taskId = row.value(QStringLiteral("task_id"));
            task.code = row.value(QStringLiteral("code"));
            task.name = row.value(QStringLiteral("name"));
            // A position is stored, not a pointer, because appending can move the elements. The
            // size before the append is the new entry's index.
            found = indexByKey.insert(key, merged.size());
            merged.append(task);
        }
        MergedTask &task = merged[*found];
        task.covered = task.covered || covered;
        for (const QString &name : workers) {
            if (!task.workers.contains(name))
                task.workers.append(name);
        }
        if (!label.isEmpty() && !task.workOrders.contains(label))
            task.workOrders.append(label);
    }

    QList<QVariantMap> result;
    result.reserve(merged.size());
    for (MergedTask &task : merged) {
        // QString's < ignores the locale: "Z" comes before "a", and "Á" after both.
        std::sort(task.workers.begin(), task.workers.end(),
                  [](const QString &a, const QString &b) { return a < b; });
        result.append(QVariantMap{{QStringLiteral("task_id"), task.taskId},
                                  {QStringLiteral("code"), task.code},
                                  {QStringLiteral("name"), task.name},
                                  {QStringLiteral("covered"), task.covered},
                                  {QStringLiteral("workers"), task.workers},
                                  {QStringLiteral("work_orders"), task.workOrders}});
    }
    return result;
}
