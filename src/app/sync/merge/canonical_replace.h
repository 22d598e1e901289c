#pragma once

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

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

    // The same in short steps (see StagedWrite): the snapshot checked whole
    // first, then the local copy emptied and the snapshot merged over a copy
    // of the store beside it, and what that changed written into the store in
    // batches of whole units, each a short transaction, so the window's saves
    // go through meanwhile. A row the window writes meanwhile is left as the
    // window wrote it and travels with the next exchange. The last
    // transaction drops the change log's entries older than the copy (the
    // changes not sent go with the local copy), notes the master's sequence
    // when given (else forgets it), forgets the files' checks and adopts the
    // master's data generation. The master's sequence is forgotten before the
    // first batch: until the last one, the next exchange takes the master's
    // copy whole again. `judged` is called once the snapshot is no longer
    // needed.
    int replaceWithCanonicalSnapshotInSteps(const Json &snapshot,
                                            std::optional<qint64> masterSequence = std::nullopt,
                                            const std::function<void()> &judged = {});

    // The clearing order, children first: steps 1 to 61 (the full purge runs
    // the first 60). Each entry is one DELETE statement.
    static const QStringList &clearingStatements();
    // Runs the first `steps` clearing statements inside the caller's transaction.
    static void clearLocalCopy(LocalDatabase &db, int steps);

private:
    void validate(const Json &snapshot);

    LocalDatabase &m_db;
};
