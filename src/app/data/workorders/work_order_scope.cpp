// The weighted scope of a work order in execution and its progress reports.

#include "base/clock.h"
#include "data/local_database.h"
#include "data/store_support.h"
#include "data/workorders/work_order_sql.h"
#include "data/workorders/work_order_store.h"

#include <QDate>
#include <QSet>

#include <cmath>

namespace {

const QString kScopeLeaderOnly =
    QStringLiteral("SOLO EL LÍDER DE LA CUADRILLA PRINCIPAL O DEL GRUPO EXTRAORDINARIO ACTIVO "
                   "PUEDE DEFINIR EL ALCANCE.");
const QString kReportLeaderOnly =
    QStringLiteral("SOLO EL LÍDER DE LA CUADRILLA PRINCIPAL O DEL GRUPO EXTRAORDINARIO ACTIVO "
                   "PUEDE INFORMAR EL AVANCE.");
const QString kOrderGone = QStringLiteral("LA OT YA NO ESTÁ DISPONIBLE.");
const QString kScopeNeedsExecution =
    QStringLiteral("EL ALCANCE DE LA ACTIVIDAD SE DEFINE CUANDO LA OT ESTÁ EN EJECUCIÓN.");
const QString kReportNeedsExecution =
    QStringLiteral("LA OT DEBE ESTAR EN EJECUCIÓN PARA INFORMAR AVANCE.");
const QString kScopeEmpty = QStringLiteral("AGREGA AL MENOS UNA ACTIVIDAD AL ALCANCE.");
const QString kDescriptionMissing =
    QStringLiteral("TODOS LOS ÍTEMS DEL ALCANCE DEBEN TENER UNA DESCRIPCIÓN.");
const QString kWeightRange =
    QStringLiteral("CADA PORCENTAJE DEL ALCANCE DEBE ESTAR ENTRE 1% Y 100%.");
const QString kDefineScopeFirst = QStringLiteral("PRIMERO DEFINE EL ALCANCE DE LA ACTIVIDAD.");
const QString kCompletionMissing =
    QStringLiteral("INDICA EL PORCENTAJE EJECUTADO DE CADA ACTIVIDAD.");
const QString kCompletionRange =
    QStringLiteral("EL PORCENTAJE EJECUTADO DE CADA ACTIVIDAD DEBE ESTAR ENTRE 0% Y 100%.");

// One submitted scope row once it has passed validation. A null id means a new row, and sortOrder
// is the position in the submitted list.
struct ScopeItem
{
    QString id;
    QString description;
    qint64 weight = 0;
    int sortOrder = 0;
};

// A weight as the leader's form sends it: a number (its whole part) or a text
// holding a whole number; none otherwise.
std::optional<qint64> weightOf(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        // Keeps the cast below defined: NaN, an infinity or a double outside the qint64 range must
        // not be converted, and 1e15 lies well within that range.
        if (!std::isfinite(number) || std::fabs(number) > 1e15)
            return std::nullopt;
        // Cuts toward zero, so 33.9 counts as 33, and 0.9 becomes 0, which saveWorkOrderScope then
        // refuses as below 1.
        return qint64(std::trunc(number));
    }
    case QMetaType::QString: {
        bool ok = false;
        // The text must be a whole number once trimmed: " 40 " gives 40, but "40.5" and "40%" give
        // none, although the double 40.5 is accepted as 40.
        const qint64 number = value.toString().trimmed().toLongLong(&ok);
        return ok ? std::optional<qint64>(number) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// The live order for the signed-in field leader, checked before a scope save
// or a progress report.
WorkOrder requireLeaderOnOrderInExecution(WorkOrderStore &store, LocalDatabase &db,
                                          const QString &workOrderId,
                                          const QString &leaderMessage,
                                          const QString &statusMessage)
{
    const std::optional<AppUser> &user = db.currentUser();
    // Nobody signed in is a refusal here, unlike in requireOrderRight. Both callers rely on it,
    // since they dereference currentUser() afterwards without testing it.
    if (!user)
        throw RuleError(leaderMessage);
    const std::optional<WorkOrderPlace> place =
        store.getWorkOrderUserCrewInfo(workOrderId, user->id);
    // Leadership is tested before the order is loaded, so someone who is not a field leader gets
    // the leader message whatever the order's state, even when it no longer exists.
    if (!place || !place->isFieldLeader())
        throw RuleError(leaderMessage);
    const std::optional<WorkOrder> order = store.getWorkOrderById(workOrderId);
    if (!order)
        throw RuleError(kOrderGone);
    if (order->status != QLatin1String("IN_PROGRESS"))
        throw RuleError(statusMessage);
    return *order;
}

} // namespace

QString WorkOrderStore::contributionText(double contribution)
{
    // Contributions are weight x completion / 100 of whole numbers: exact in
    // hundredths, so the rounding to tenths is done on whole numbers.
    const qint64 hundredths = std::llround(contribution * 100.0);
    // Whole contributions are written without a decimal, so 10.00 gives "10". The test is on
    // hundredths, so 11.97 does not qualify and comes out as "12.0".
    if (hundredths % 100 == 0)
        return QString::number(hundredths / 100);
    // Working on the magnitude makes the +5 round away from zero for both signs: 1155 gives 116
    // tenths, "11.6". The sign is printed apart because -25 gives 3 tenths, whose whole part 0
    // could not carry it.
    const qint64 magnitude = hundredths < 0 ? -hundredths : hundredths;
    const qint64 tenths = (magnitude + 5) / 10; // halves away from zero
    return QStringLiteral("%1%2.%3")
        .arg(hundredths < 0 ? QStringLiteral("-") : QString())
        .arg(tenths / 10)
        .arg(tenths % 10);
}

int WorkOrderStore::roundProgress(double sum)
{
    // Rounds before clamping, so the result fits 0 to 100 before the cast to int. A sum of 99.5
    // gives 100, so 100 does not prove that each item is complete.
    const double rounded = std::round(sum); // halves away from zero
    if (rounded < 0)
        return 0;
    if (rounded > 100)
        return 100;
    return int(rounded);
}

// Inactive rows are the items a later scope save dropped. They keep their old sort_order, so with
// includeInactive they appear in between the current ones, and created_at settles equal positions.
QList<QVariantMap> WorkOrderStore::getWorkOrderScopeItems(const QString &workOrderId,
                                                          bool includeInactive)
{
    QList<QVariantMap> items;
    for (const Row &row : m_db.db().query(
             QStringLiteral("SELECT * FROM work_order_scope_items WHERE work_order_id = ? ") +
                 (includeInactive ? QString() : QStringLiteral("AND is_active = 1 ")) +
                 QStringLiteral("ORDER BY sort_order, created_at"),
             {workOrderId}))
        items.append(work_order_sql::toMap(row));
    return items;
}

QList<QVariantMap> WorkOrderStore::getWorkOrderProgress(const QString &workOrderId)
{
    QList<QVariantMap> entries;
    for (const Row &row : m_db.db().query(
             QStringLiteral("SELECT * FROM work_order_progress_updates WHERE work_order_id = ? "
                            "ORDER BY day_date DESC, created_at DESC"),
             {workOrderId}))
        entries.append(work_order_sql::toMap(row));
    return entries;
}

// Derives the order's progress from its active scope rows as they are stored now and writes it to
// the order. It has to run after the row updates and within the same transaction, as both callers
// do. Items of weight 60 at 50% and 40 at 25% give 30 + 10 = 40. With no active rows the result is
// 0.
int WorkOrderStore::recalculateProgress(const QString &workOrderId, const QString &now,
                                        const QString &userId)
{
    Connection &c = m_db.db();
    double sum = 0;
    for (const Row &row : c.query(QStringLiteral("SELECT weight_percent, completion_percent "
                                                 "FROM work_order_scope_items "
                                                 "WHERE work_order_id = ? AND is_active = 1"),
                                  {workOrderId}))
        sum += double(row.integer(QStringLiteral("weight_percent"))) *
               double(row.integer(QStringLiteral("completion_percent"))) / 100.0;
    // Rounded once, on the total: weights 33, 33 and 34 at 50% give 16.5 + 16.5 + 17 = 50, whereas
    // rounding each part first would give 51.
    const int progress = roundProgress(sum);
    writeWorkOrderRow(workOrderId,
                      {{QStringLiteral("progress_percent"), progress},
                       {QStringLiteral("progress_updated_at"), now},
                       {QStringLiteral("progress_updated_by"), userId}},
                      now);
    return progress;
}

// Replaces the order's scope with the submitted list: active rows missing from it are deactivated,
// known ids are updated and the rest are inserted. The whole list is validated before the first
// write, so a refused item leaves the stored scope as it was.
void WorkOrderStore::saveWorkOrderScope(const QList<QVariantMap> &items,
                                        const QString &workOrderId)
{
    Connection &c = m_db.db();
    requireLeaderOnOrderInExecution(*this, m_db, workOrderId, kScopeLeaderOnly,
                                    kScopeNeedsExecution);
    if (items.isEmpty())
        throw RuleError(kScopeEmpty);
    QList<ScopeItem> normalised;
    qint64 sum = 0;
    for (int i = 0; i < items.size(); ++i) {
        const QVariantMap &item = items.at(i);
        ScopeItem entry;
        const QVariant description = item.value(QStringLiteral("description"));
        entry.description = description.isValid() ? LocalDatabase::upper(description.toString())
                                                  : QString();
        const std::optional<qint64> weight = weightOf(item.value(QStringLiteral("weight_percent")));
        if (entry.description.isEmpty())
            throw RuleError(kDescriptionMissing);
        // Checked before the weight is added, which also keeps the running sum small. A missing or
        // unreadable weight gets the same message as one out of range.
        if (!weight || *weight < 1 || *weight > 100)
            throw RuleError(kWeightRange);
        entry.weight = *weight;
        const QVariant id = item.value(QStringLiteral("id"));
        entry.id = id.isValid() ? LocalDatabase::nullIfBlank(id.toString()) : QString();
        entry.sortOrder = i;
        sum += entry.weight;
        normalised.append(entry);
    }
    // Weights that total exactly 100 are what make the summed contributions a percentage of the
    // order. The sum is of truncated weights, so 33.3, 33.3 and 33.4 count as 99 and are refused.
    if (sum != 100)
        throw RuleError(
            QStringLiteral("EL ALCANCE DEBE SUMAR EXACTAMENTE 100%. ACTUALMENTE SUMA %1%.")
                .arg(sum));

    const QString now = LocalDatabase::now();
    const QString userId = m_db.currentUser()->id;
    // known holds every row of the order, inactive ones included, so a dropped item sent again
    // with its id is revived and not duplicated. active holds the rows that may need deactivating.
    QSet<QString> known;
    QSet<QString> active;
    for (const Row &row : c.query(QStringLiteral("SELECT id, is_active FROM work_order_scope_items "
                                                 "WHERE work_order_id = ?"),
                                  {workOrderId})) {
        known.insert(row.text(QStringLiteral("id")));
        if (row.integer(QStringLiteral("is_active")) == 1)
            active.insert(row.text(QStringLiteral("id")));
    }
    QSet<QString> kept;
    for (const ScopeItem &item : normalised) {
        if (!item.id.isNull())
            kept.insert(item.id);
    }

    Transaction tx(c, !c.inTransaction());
    for (const QString &id : active) {
        // Dropped items are switched off, not deleted, so their id and reported completion stay.
        // With A and B active and a list of A plus a new item, B is the one deactivated.
        if (!kept.contains(id))
            c.execute(QStringLiteral("UPDATE work_order_scope_items SET is_active = 0, "
                                     "updated_at = ?, updated_by = ? WHERE id = ?"),
                      {now, userId, id});
    }
    for (const ScopeItem &item : normalised) {
        // known was read for this order only, and the UPDATE below filters on id alone, so this
        // test is what stops an id from another order changing that order's row. An unknown id is
        // inserted as a new item under a fresh id, not the submitted one.
        if (!item.id.isNull() && known.contains(item.id)) {
            // completion_percent is left out on purpose of the statement's effect: the reported
            // figure survives the edit and counts with the new weight. An item at 50% whose weight
            // goes from 40 to 60 contributes 30 instead of 20.
            c.execute(QStringLiteral("UPDATE work_order_scope_items SET description = ?, "
                                     "weight_percent = ?, sort_order = ?, is_active = 1, "
                                     "updated_at = ?, updated_by = ? WHERE id = ?"),
                      {item.description, item.weight, item.sortOrder, now, userId, item.id});
        } else {
            c.execute(QStringLiteral("INSERT INTO work_order_scope_items (id, work_order_id, "
                                     "description, weight_percent, completion_percent, "
                                     "sort_order, is_active, created_at, created_by, updated_at, "
                                     "updated_by) VALUES (?, ?, ?, ?, 0, ?, 1, ?, ?, ?, ?)"),
                      {LocalDatabase::newId(), workOrderId, item.description, item.weight,
                       item.sortOrder, now, userId, now, userId});
        }
    }
    // Redefining the scope can lower the progress: one item of weight 100 at 80% gives 80, but cut
    // to weight 50 beside a new item of 50 at 0% it gives 40.
    const int progress = recalculateProgress(workOrderId, now, userId);
    // active was read before the writes, so when it is empty the order had no scope in force and
    // the save is audited as a creation.
    m_db.audit(active.isEmpty() ? QStringLiteral("CREATE") : QStringLiteral("UPDATE"),
               QStringLiteral("DEFINIÓ/MODIFICÓ EL ALCANCE PONDERADO DE LA OT. AVANCE "
                              "RECALCULADO: %1%.")
                   .arg(progress),
               workOrderId, QStringLiteral("WORK_ORDER_SCOPE"));
    m_db.queue(QStringLiteral("WORK_ORDER_SCOPE"), workOrderId, QStringLiteral("UPDATE"));
    // The order is queued as well because recalculateProgress has changed its row.
    m_db.queue(QStringLiteral("WORK_ORDER"), workOrderId, QStringLiteral("UPDATE"));
    tx.commit();
}

// Stores a completion for each active scope item, recalculates the order's progress, adds a
// history entry and returns the new progress. A report must cover the whole active scope,
// including items that have not moved since the last one.
int WorkOrderStore::reportWorkOrderScopeProgress(const QMap<QString, int> &completionByItemId,
                                                 const QString &workOrderId)
{
    Connection &c = m_db.db();
    requireLeaderOnOrderInExecution(*this, m_db, workOrderId, kReportLeaderOnly,
                                    kReportNeedsExecution);
    const QList<Row> items = c.query(QStringLiteral("SELECT id FROM work_order_scope_items "
                                                    "WHERE work_order_id = ? AND is_active = 1 "
                                                    "ORDER BY sort_order, created_at"),
                                     {workOrderId});
    if (items.isEmpty())
        throw RuleError(kDefineScopeFirst);
    // Walks the stored items and not the map, so a missing item is caught, while ids in the map
    // that are not active items of this order are ignored. Nothing is compared with the earlier
    // figure, so a completion may also go down.
    for (const Row &item : items) {
        const auto it = completionByItemId.constFind(item.text(QStringLiteral("id")));
        if (it == completionByItemId.constEnd())
            throw RuleError(kCompletionMissing);
        // Together with weights that total 100, this range keeps the order's progress between 0
        // and 100.
        if (*it < 0 || *it > 100)
            throw RuleError(kCompletionRange);
    }

    const AppUser user = *m_db.currentUser();
    const QString now = LocalDatabase::now();
    Transaction tx(c, !c.inTransaction());
    for (const Row &item : items) {
        const QString id = item.text(QStringLiteral("id"));
        c.execute(QStringLiteral("UPDATE work_order_scope_items SET completion_percent = ?, "
                                 "updated_at = ?, updated_by = ? "
                                 "WHERE id = ? AND work_order_id = ? AND is_active = 1"),
                  {completionByItemId.value(id), now, user.id, id, workOrderId});
    }
    const int progress = recalculateProgress(workOrderId, now, user.id);

    QStringList summary;
    // Read again after the updates, so the text describes the figures just stored, in the order
    // the leader gave the items.
    for (const Row &row : c.query(QStringLiteral("SELECT description, weight_percent, "
                                                 "completion_percent FROM work_order_scope_items "
                                                 "WHERE work_order_id = ? AND is_active = 1 "
                                                 "ORDER BY sort_order, created_at"),
                                  {workOrderId})) {
        const qint64 weight = row.integer(QStringLiteral("weight_percent"));
        const qint64 completion = row.integer(QStringLiteral("completion_percent"));
        // Weight 33 at 50% reads "50% EJECUTADO · APORTA 16.5%". Contributions are shown to a
        // tenth while the order's progress is a whole number, so the parts need not add up to it
        // exactly.
        summary.append(QStringLiteral("%1: %2% EJECUTADO · APORTA %3%")
                           .arg(row.text(QStringLiteral("description")))
                           .arg(completion)
                           .arg(contributionText(double(weight) * double(completion) / 100.0)));
    }
    // The entry keeps its own copy of the descriptions, the figures and the user's name, so a
    // later change of scope does not alter what this report said.
    c.execute(QStringLiteral("INSERT INTO work_order_progress_updates (id, work_order_id, "
                             "day_date, progress_percent, scope_text, created_at, created_by, "
                             "created_by_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
              {LocalDatabase::newId(), workOrderId,
               app_clock::todayText(), progress,
               summary.join(QStringLiteral(" | ")), now, user.id, user.fullName});
    m_db.audit(QStringLiteral("PROGRESS"),
               QStringLiteral("INFORMÓ AVANCE PONDERADO DE LA OT: %1%.").arg(progress),
               workOrderId, QStringLiteral("WORK_ORDER"));
    // One entry for each kind of data the report touched: the new history row, the scope items'
    // completions and the order's progress.
    m_db.queue(QStringLiteral("WORK_ORDER_PROGRESS"), workOrderId, QStringLiteral("CREATE"));
    m_db.queue(QStringLiteral("WORK_ORDER_SCOPE"), workOrderId, QStringLiteral("UPDATE"));
    m_db.queue(QStringLiteral("WORK_ORDER"), workOrderId, QStringLiteral("UPDATE"));
    tx.commit();
    return progress;
}
