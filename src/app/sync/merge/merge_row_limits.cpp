/*
 * Decides row by row what a peer's copy may bring into the store, and bounds how much one merge
 * may write. The constructor adds up the incoming stock entries and reads the stock of the items
 * they take from, then check passes each row through judge, which may refuse it or put a held
 * digest back into it. Rows actually stored are reported to wrote, which throws once a limit is
 * passed. Stock figures are cached per item and withdrawals add up from call to call, so an object
 * belongs to a single merge and must be built before that merge writes anything.
 */
#include "sync/merge/merge_row_limits.h"

#include "data/passwords.h"
#include "data/row_limits.h"
#include "data/warehouse/warehouse_movements.h"
#include "data/warehouse/warehouse_support.h"
#include "sync/merge/merge_support.h"

#include <QLocale>

#include <algorithm>
#include <atomic>
#include <cmath>

using row_limits::NumberRule;

namespace {

bool textFits(const QString &text)
{
    // A UTF-16 unit takes one to three bytes in UTF-8.
    if (text.size() * 3 <= row_limits::kMaxTextBytes)
        return true;
    // Every UTF-16 unit gives at least one byte, so text with more units than the limit fails
    // without being encoded. Only lengths between a third of the limit and the limit need the real
    // conversion.
    return text.size() <= row_limits::kMaxTextBytes &&
           text.toUtf8().size() <= row_limits::kMaxTextBytes;
}

// The number a cell holds for its rule, or nothing when it holds none.
std::optional<double> numberOf(const QVariant &value, bool textCounts)
{
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
        return value.toDouble();
    case QMetaType::QString: {
        // Text counts as a number only in columns that have a number rule; elsewhere digits in a
        // text cell are plain text. Text that does not parse yields nothing, and judge then
        // applies no number rule to it.
        if (!textCounts)
            return std::nullopt;
        bool ok = false;
        const double number = value.toString().trimmed().toDouble(&ok);
        return ok ? std::optional<double>(number) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// A missing, non-numeric or non-finite member reads as 0, so it neither adds to nor takes from the
// stock sums and cannot turn them into NaN.
double member(const nlohmann::ordered_json &object, const char *name)
{
    const auto it = object.find(name);
    if (it == object.end())
        return 0;
    const std::optional<double> number = numberOf(syncmerge::jsonToValue(*it), true);
    return number && std::isfinite(*number) ? *number : 0;
}

} // namespace

namespace {
const QString kGrowthExceeded = QStringLiteral(
    "ESTE EQUIPO ENVIÓ MÁS DATOS DE LOS QUE UNA SINCRONIZACIÓN PUEDE AGREGAR AL SERVIDOR "
    "(%1 FILAS NUEVAS O %2 MB). NO SE INCORPORÓ NADA; CONSULTA CON EL ADMINISTRADOR DEL SERVIDOR.");
}

SyncGrowthExceeded::SyncGrowthExceeded()
    : std::runtime_error(message().toStdString())
{}

QString SyncGrowthExceeded::message() const
{
    // The row limit is written with Colombian digit grouping, 50.000, and the byte limit is
    // divided down to whole megabytes, 64.
    return kGrowthExceeded.arg(QLocale(QLocale::Spanish, QLocale::Colombia)
                                   .toString(MergeRowLimits::kMaxNewRows))
        .arg(MergeRowLimits::kMaxWrittenBytes / (1024 * 1024));
}

void MergeRowLimits::wrote(const Row &row, bool inserted)
{
    if (inserted)
        ++m_newRows;
    for (const QVariant &value : row.values()) {
        switch (value.typeId()) {
        case QMetaType::QString:
            m_writtenBytes += devicegrowth::utf8Bytes(value.toString());
            break;
        case QMetaType::QByteArray:
            m_writtenBytes += value.toByteArray().size();
            break;
        default:
            // Numbers, nulls and other cells count as a flat 8 bytes, an estimate and not their
            // stored size.
            m_writtenBytes += 8;
        }
    }
    // Reaching a limit exactly is still allowed: row 50000 passes and row 50001 throws. The row
    // was already written by then, so the caller has to roll the merge back.
    if (m_newRows > kMaxNewRows || m_writtenBytes > kMaxWrittenBytes)
        throw SyncGrowthExceeded();
    // The budget receives running totals, not increments: with 100 rows counted before this merge,
    // its third new row reports 103.
    if (m_growth)
        m_growth->count({m_growthBefore.rows + m_newRows, m_growthBefore.bytes + m_writtenBytes});
}

MergeRowLimits::MergeRowLimits(Connection &sql, const Json *tables, SyncGrowthBudget *growth)
    : m_sql(sql)
    , m_tables(tables && tables->is_object() ? tables : nullptr)
    , m_growth(growth)
    , m_growthBefore(growth ? growth->counted() : SyncGrowthBudget::Count())
{
    // The stock of every item the peer takes out of is read now, before the
    // merge writes anything: a row of the item merged first would change it.
    readIncoming();
    for (auto it = m_incomingTaken.cbegin(); it != m_incomingTaken.cend(); ++it)
        stock(it.key());
    if (!m_tables)
        return;
    const auto items = m_tables->find("warehouse_catalog_items");
    if (items == m_tables->end() || !items->is_array())
        return;
    // An incoming negative quantity is later judged against the stock held here, so these items
    // are also loaded before their rows can be overwritten.
    for (const Json &row : *items) {
        if (row.is_object() && member(row, "quantity") < 0)
            stock(syncmerge::toText(syncmerge::jsonToValue(row.value("id", Json()))));
    }
}

void MergeRowLimits::readIncoming()
{
    // The sums accumulate, so a second pass would double them; both the constructor and stock call
    // this.
    if (m_incomingRead)
        return;
    m_incomingRead = true;
    if (!m_tables)
        return;
    const auto entries = m_tables->find("warehouse_stock_entries");
    if (entries != m_tables->end() && entries->is_array()) {
        for (const Json &entry : *entries) {
            if (!entry.is_object())
                continue;
            const QString item = syncmerge::toText(
                syncmerge::jsonToValue(entry.value("catalog_item_id", Json())));
            const double quantity = member(entry, "quantity");
            // A quantity outside the accepted range is left out, so that it cannot inflate an
            // item's budget.
            if (item.isEmpty() || !row_limits::stockChangeAllowed(quantity))
                continue;
            if (quantity > 0)
                m_incomingAdded[item] += quantity;
            else
                m_incomingTaken[item] -= quantity;
        }
    }
}

MergeRowLimits::Stock &MergeRowLimits::stock(const QString &item)
{
    // Loaded once per item and then served from the cache, so later calls see the figures from
    // before the merge along with what has been spent since.
    Stock &s = m_stock[item];
    if (s.loaded)
        return s;
    s.loaded = true;
    readIncoming();
    double here = 0;
    double takenHere = 0;
    if (m_sql.tableExists(QStringLiteral("warehouse_catalog_items"))) {
        const QVariant stored = m_sql.scalar(
            QStringLiteral("SELECT quantity FROM warehouse_catalog_items WHERE id = ?"), {item});
        s.held = stored.isValid();
        here = syncmerge::toNumber(stored);
    }
    if (m_sql.tableExists(QStringLiteral("warehouse_stock_entries")))
        takenHere = syncmerge::toNumber(m_sql.scalar(
            QStringLiteral("SELECT COALESCE(SUM(-quantity), 0) FROM warehouse_stock_entries "
                           "WHERE catalog_item_id = ? AND quantity < 0"),
            {item}));
    if (!std::isfinite(here))
        here = 0;
    if (!std::isfinite(takenHere))
        takenHere = 0;
    // Whatever an item holds is what it ever held less what was taken out, so
    // all it ever held is its stock here plus all taken out here, and the
    // peer's stock before this exchange was no more than that: it may take
    // out that and what it adds.
    s.budget = std::max(here, 0.0) + takenHere + m_incomingAdded.value(item);
    s.takenOut = takenHere + m_incomingTaken.value(item);
    s.here = here;
    s.takenIncoming = m_incomingTaken.value(item);
    return s;
}

// Answers false only when the row must be refused, and in that case leaves the row untouched.
bool MergeRowLimits::digestKept(Row &row, Verdict &verdict)
{
    const QString column = QStringLiteral("password_hash");
    if (!row.contains(column))
        return true;
    const QString digest = syncmerge::toText(row.value(column));
    if (passwords::writtenByProgram(digest))
        return true;
    const QList<Row> held = m_sql.query(
        QStringLiteral("SELECT password_hash, password_salt FROM users WHERE id = ?"),
        {row.value(QStringLiteral("id"))});
    // No digest at all is what rows of test stores and of early releases hold
    // until the next start gives them their initial one.
    const bool none = digest.isEmpty();
    if (held.isEmpty())
        return none; // a new user with a digest no program writes is refused
    const QString heldDigest = held.first().text(column);
    if (heldDigest == digest || (none && heldDigest.isEmpty()))
        return true; // as the store holds it (an older form not yet rewritten)
    // Digest and salt are put back together, because a digest only verifies with the salt it was
    // made from. The other columns of the peer's row still merge.
    row.set(column, held.first().value(column));
    if (row.contains(QStringLiteral("password_salt")))
        row.set(QStringLiteral("password_salt"), held.first().value(QStringLiteral("password_salt")));
    verdict = Verdict::KeptDigest;
    return true;
}

namespace {
// Atomic because checks on different threads share this total, which also includes kept digests;
// the counter below is separate for each thread.
std::atomic<qint64> g_refused{0};
thread_local qint64 t_keptDigests = 0;
} // namespace

qint64 MergeRowLimits::keptDigestsOnThisThread()
{
    return t_keptDigests;
}

qint64 MergeRowLimits::refusedSoFar()
{
    return g_refused.load();
}

MergeRowLimits::Verdict MergeRowLimits::check(const QString &table, Row &row)
{
    const Verdict verdict = judge(table, row);
    if (verdict != Verdict::Accept)
        ++g_refused;
    if (verdict == Verdict::KeptDigest)
        ++t_keptDigests;
    return verdict;
}

MergeRowLimits::Verdict MergeRowLimits::judge(const QString &table, Row &row)
{
    for (int i = 0; i < row.size(); ++i) {
        const QVariant &value = row.values().at(i);
        if (value.typeId() == QMetaType::QString && !textFits(value.toString()))
            return Verdict::Refuse;
        const NumberRule rule = row_limits::numberRule(table, row.columns().at(i));
        const std::optional<double> number = numberOf(value, rule != NumberRule::Any);
        if (!number)
            continue;
        // Applies to numeric cells of every column, even those without a rule of their own.
        if (!std::isfinite(*number))
            return Verdict::Refuse;
        switch (rule) {
        case NumberRule::Any:
            break;
        case NumberRule::Signed:
            if (!row_limits::stockChangeAllowed(*number))
                return Verdict::Refuse;
            break;
        case NumberRule::NonNegative:
            if (!row_limits::quantityAllowed(*number))
                return Verdict::Refuse;
            break;
        case NumberRule::Stock:
            if (!row_limits::stockChangeAllowed(*number))
                return Verdict::Refuse;
            if (*number < 0) {
                // Oversold: the store's stock is below zero already, or the
                // peer takes stock out in this exchange.
                const Stock &s = stock(syncmerge::toText(row.value(QStringLiteral("id"))));
                // With stock 2 here, 1 taken out before and 5 taken by the peer, takenOut is 6, so
                // an incoming -3 passes and -7 is refused. Without the peer's withdrawals, -3
                // would be refused, because the stock here is not below zero.
                if (-*number > s.takenOut + warehouse_support::kTolerance ||
                    (s.here >= 0 && s.takenIncoming <= 0))
                    return Verdict::Refuse;
            }
            break;
        case NumberRule::StockChange: {
            if (!row_limits::stockChangeAllowed(*number))
                return Verdict::Refuse;
            if (*number >= 0)
                break;
            // Entries of an item the store does not hold move no stock here:
            // the item's incoming row counts them.
            Stock &s = stock(syncmerge::toText(row.value(QStringLiteral("catalog_item_id"))));
            // Subtracting a negative quantity adds to what was spent. With a budget of 10, entries
            // of -6 and -4 pass and a further -1 is refused; a refused entry leaves spent
            // unchanged.
            if (s.held && s.spent - *number > s.budget + warehouse_support::kTolerance)
                return Verdict::Refuse;
            s.spent -= *number;
            break;
        }
        }
    }
    // A request line's dispatches and returns, whose sums become its totals.
    if (table == QLatin1String("warehouse_request_items") &&
        row.contains(warehouse_movements::kColumn)) {
        double dispatched = 0;
        double returned = 0;
        for (const warehouse_movements::Movement &movement : warehouse_movements::movementsOf(
                 row.value(warehouse_movements::kColumn), QVariant(), QVariant())) {
            (movement.returned ? returned : dispatched) += movement.quantity;
            // The sums are tested along with each movement, since movements acceptable one by one
            // can still add up to a total that is not.
            if (!row_limits::quantityAllowed(movement.quantity) ||
                !row_limits::quantityAllowed(dispatched) || !row_limits::quantityAllowed(returned))
                return Verdict::Refuse;
        }
    }
    if (table == QLatin1String("warehouse_catalog_items") &&
        row.contains(QStringLiteral("photo_paths_json"))) {
        const QVariant photos = row.value(QStringLiteral("photo_paths_json"));
        if (photos.typeId() == QMetaType::QString) {
            // Parsing without exceptions turns malformed text into a discarded value, which is not
            // an array, so only a readable list of more than 10 entries is refused here.
            const Json list = Json::parse(photos.toString().toStdString(), nullptr, false);
            if (list.is_array() && qsizetype(list.size()) > kMaxPhotosPerItem)
                return Verdict::Refuse;
        }
    }
    // The digest comes last because it is the only check that rewrites the row: a row refused by
    // an earlier rule is handed back unchanged.
    Verdict verdict = Verdict::Accept;
    if (table == QLatin1String("users") && !digestKept(row, verdict))
        return Verdict::Refuse;
    return verdict;
}
