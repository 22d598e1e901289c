#pragma once

#include <QString>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class Connection;
class LocalDatabase;

// A long write of the sync (the merge of a whole copy of the master's, the
// replace of a first link) made in short transactions, so that a save from
// the window never waits for it more than a fraction of a second:
//
//  1. stage(): the store is copied, in one read, into a side file beside it
//     (WAL: the read holds up no writer). The copy is the state judged.
//  2. judge(): the write runs whole over the copy, in one transaction of the
//     copy's, as it would over the store; what it changed there is recorded
//     row by row (SQLite's session extension), bookkeeping tables and tables
//     kept by triggers left out.
//  3. apply(): the changes go into the store in batches, each one short
//     BEGIN IMMEDIATE transaction (bounded in rows and in time), the lock left
//     free for a moment between two. A batch holds whole units: the rows of a
//     group the merge judges whole (changelog::groups()) always go together,
//     and so do rows that hand a value of a unique index to one another (a
//     person's open membership closed in one crew and opened in another); a
//     row never goes in before a row it points at, and a row that stops
//     pointing at a row the judgement removes goes no later than that
//     removal. A unit goes in only as judged: every row it writes must still
//     be as the copy held it, and no row of its groups may have been written
//     since the copy was taken; else the unit is left as the store holds it.
//     The caller's `finish` runs in one last transaction, with the change
//     log's entries the judgement left.
//
// Rows the window changed since the copy are left as the window wrote them;
// the change log holds their entries, so they travel with the next exchange
// (with the groups they belong to, of which the master answers its copy). A
// unit left out for any other reason (a constraint a row of the window's
// breaks, a row changed without an entry) is told by Outcome::apart: the
// caller then makes the next exchange a whole one, which judges again.
//
// A failure half-way leaves whole batches applied: each of them holds only
// rows the judgement wrote and that nobody had changed, whole groups, and
// nothing that points at a missing row. What the caller's last transaction
// notes (the master's sequence, the data generation) is not there yet, so the
// next exchange asks the master again for what this one took, judges it over
// the store as it then is and completes the write.
//
// The side file is removed when the write ends (and, after a stop half-way,
// by the next staged write). Runs on the thread of the store it is given (the
// client's store worker), the only one that opens the copy.
class StagedWrite
{
public:
    struct Limits
    {
        int batchRows = 2000;                    // changes in one batch, at most
        std::chrono::milliseconds batchTime{20}; // a batch closes once it held the lock this long
        std::chrono::milliseconds pause{10};     // the lock left free between two batches
    };

    struct Outcome
    {
        int batches = 0;    // transactions that wrote judged rows (the last one aside)
        qint64 changes = 0; // rows the judgement changed
        qint64 applied = 0; // of them, rows written into the store
        qint64 kept = 0;    // rows left as the window wrote them (or in groups it wrote)
        qint64 apart = 0;   // rows left out for another reason
        // Whether every row left out travels with the next exchange of
        // changes (the window's entries in the change log cover them).
        bool travels() const { return apart == 0 && !uncovered; }
        bool uncovered = false;
    };

    // Runs in the last transaction, after every batch.
    using Finish = std::function<void(LocalDatabase &store, const Outcome &outcome)>;

    explicit StagedWrite(LocalDatabase &store);
    ~StagedWrite();
    StagedWrite(const StagedWrite &) = delete;
    StagedWrite &operator=(const StagedWrite &) = delete;

    // Copies the store into the side file and opens it. Raises SqlError when
    // the copy cannot be made.
    LocalDatabase &stage();
    // The change log's last sequence number in the copy: every entry after it
    // in the store is a write made after the copy.
    qint64 stagedSequence() const { return m_stagedSequence; }

    // Runs `work` over the copy in one transaction and records what it
    // changed. Raises whatever `work` raises (nothing is then applied).
    void judge(const std::function<void(LocalDatabase &copy)> &work);

    // Applies what judge() recorded, then runs `finish`. The copy is still
    // open (and read) meanwhile. Raises on a failure of the store; the
    // batches committed before stay.
    Outcome apply(const Finish &finish);

    // The side file of a store.
    static QString sideFile(const QString &storePath);

    // For tests: the limits every staged write takes from now on (none: the
    // defaults), and a call made after each batch commits, while the lock is
    // free, with the batch's number (from 1).
    static void setLimitsForTesting(std::optional<Limits> limits);
    static void setBetweenBatchesForTesting(std::function<void(int batch)> call);

    class Plan;

private:
    LocalDatabase &m_store;
    QString m_sidePath;
    std::unique_ptr<LocalDatabase> m_copy;
    qint64 m_stagedSequence = 0;
    std::unique_ptr<Plan> m_plan;
};
