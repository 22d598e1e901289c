#pragma once

#include "data/local_database.h"
#include "support/test_store.h"
#include "sync/merge/merge_support.h"

#include <QVariantMap>

#include <nlohmann/json.hpp>

using Json = nlohmann::ordered_json;

namespace syncfixture {

inline const QString kT0 = QStringLiteral("2026-01-01T08:00:00.000Z");
inline const QString kT1 = QStringLiteral("2026-01-02T08:00:00.000Z");
inline const QString kT2 = QStringLiteral("2026-01-03T08:00:00.000Z");

// Inserts one row; NOT NULL columns without a default that the caller leaves
// out get a plain filler value (a fixed time for *_at, 0 for numbers, "X").
void put(const QString &table, const QVariantMap &values);
// Updates columns of one row by id.
void change(const QString &table, const QString &id, const QVariantMap &values);
// One row by id as a map, empty when absent.
QVariantMap rowById(const QString &table, const QString &id,
                    const QString &key = QStringLiteral("id"));
qint64 count(const QString &table, const QString &where = QString(), const QVariantList &args = {});

// The local copy as a snapshot object: every synchronised table, every row,
// values as stored (file columns made portable only when asked).
Json snapshotOf(LocalDatabase &db, bool portableFiles = false);
// A snapshot with only the given tables (other names absent).
Json snapshotWith(std::initializer_list<std::pair<const char *, Json>> tables);
// A JSON row object from a map.
Json rowJson(const QVariantMap &values);

// Every synchronised table's rows as sorted text lines, for comparing copies.
QMap<QString, QStringList> contentsOf(LocalDatabase &db, const QStringList &ignoredColumns = {});

// Company "C1" with branch "B1" and users U1..U4 (U1 leader-type worker).
void seedOrganization();

// Opens (or switches to) the store in the folder, signed in as the local
// super administrator, as a node of a two-store test does.
LocalDatabase &openAsSuperAdmin(const QString &folder);

} // namespace syncfixture
