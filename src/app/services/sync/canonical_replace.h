#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

class LocalDatabase;

// Replaces the local synchronised copy with the master's snapshot, all or
// nothing: the snapshot is checked whole before anything is touched; then one
// transaction empties the local tables children first (keeping the built-in
// areas and permissions, the built-in super administrator, the settings and
// the sync history), merges the snapshot canonically, drops chat receipts
// whose message is gone and adopts the master's data generation.
class CanonicalReplace
{
public:
    using Json = nlohmann::ordered_json;

    explicit CanonicalReplace(LocalDatabase &db);

    // Returns the number of rows the merge applied. Raises FormatError
    // "LA COPIA DEL SERVIDOR ESTÁ INCOMPLETA.", "... CONTIENE UNA FILA INVÁLIDA
    // EN <table>." or "... CONTIENE FILAS DUPLICADAS EN <table>." before any
    // change; any later failure rolls back.
    int replaceWithCanonicalSnapshot(const Json &snapshot);

    // The clearing order, children first: steps 1 to 61 (the full purge runs
    // the first 60). Each entry is one DELETE statement.
    static const QStringList &clearingStatements();
    // Runs the first `steps` clearing statements inside the caller's transaction.
    static void clearLocalCopy(LocalDatabase &db, int steps);

private:
    void validate(const Json &snapshot);

    LocalDatabase &m_db;
};
