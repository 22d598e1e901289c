#pragma once

#include "data/sqlite.h"
#include "models/program_entry.h"
#include "models/worker_details.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class LocalDatabase;

// What a new extraordinary group is made of: the work order it works on, its
// name and reason, planned times, the vehicle it takes (blank for none), the
// person responsible and the driver (both members), the members and notes.
// Blank optional texts count as absent.
struct ExtraordinaryProgramDraft
{
    QString workOrderId;
    QString name;
    QString reason;
    QString startTime;
    QString endTime;
    QString vehicleItemId;
    QString leaderUserId;
    QString driverUserId;
    QSet<QString> memberUserIds;
    QString notes;
};

// The daily programme of a branch: for one calendar day which person works on
// which work order, in which crew or temporary group, with which vehicle and
// driver, and who is absent.
//
// The programme row's updated_at is the version of the programme together
// with its lines, absences and extraordinary groups: every write below sets
// it, and the sync replaces a programme's children as one unit when a newer
// programme row arrives. No write here queues a change.
//
// Writes are reserved to the super administrator, those who manage the
// programme's branch and users of the branch holding the programming create
// or edit permission; approval keeps its own rule (a section administrator of
// the branch or the super administrator). Each write is one transaction that
// joins the caller's when one is open. Every routine uses only the store it
// was given.
class ProgrammingStore
{
public:
    explicit ProgrammingStore(LocalDatabase &db)
        : m_db(db)
    {}

    // --- Reads -----------------------------------------------------------------
    // The programme of a branch and day (every column); none when there is no
    // row or it is CLEARED.
    std::optional<Row> getDailyProgram(const QString &branchId, const QString &day);
    // The programme by id, whatever its status; none when missing.
    std::optional<Row> getDailyProgramById(const QString &programId);
    // Every person of the day's programme on each work order, in one query:
    // by official number (orders without one first), crew type, crew name,
    // leaders first, then name. CLEARED programmes have none; with
    // publishedOnly only a PUBLISHED programme's lines are listed.
    QList<ProgramEntry> getProgramEntries(const QString &branchId, const QString &day,
                                          bool publishedOnly = true);
    // The absences of a programme: id, user_id, reason, notes, created_at,
    // created_by, full_name; by name.
    QList<Row> getProgramAbsences(const QString &programId);
    // The extraordinary groups of a programme (any status) with vehicle_name,
    // vehicle_code, leader_name and driver_name; oldest first.
    QList<Row> getExtraordinaryProgramGroups(const QString &programId);

    // True when the signed-in user may change the branch's programmes.
    bool canManagePrograms(const QString &branchId);

    // --- Preparation -------------------------------------------------------------
    // Builds (or rebuilds) the normal lines of the day from the branch's live
    // work orders, their crews, support crews and personnel activities; the
    // active extraordinary groups of the day keep their people and vehicles.
    // Returns the programme id; the programme goes back to DRAFT.
    QString prepareDailyProgram(const QString &branchId, const QString &day);

    // --- Copy and clearing ---------------------------------------------------------
    // The programme of the previous working day (Saturday for a Monday) that has
    // normal lines, with entry_count and reference_date; none when the day is
    // not a date or there is no such programme.
    std::optional<Row> getPreviousProgramForCopy(const QString &branchId, const QString &day);
    // Copies the source's normal lines onto the target day; returns its id.
    QString copyDailyProgram(const QString &branchId, const QString &sourceProgramId,
                             const QString &targetDay);
    // Empties a DRAFT programme and marks it CLEARED; nothing for a missing one.
    void clearDailyProgramDraft(const QString &programId);

    // --- Extraordinary groups --------------------------------------------------------
    QString createExtraordinaryProgramGroup(const QString &branchId, const QString &day,
                                            const ExtraordinaryProgramDraft &draft);
    // Ends a group; on a working day its people go back to the live orders of
    // their permanent crews and its vehicle back to its crew's lines.
    void finishExtraordinaryProgramGroup(const QString &groupId);
    // The group's columns with vehicle_name, vehicle_code, leader_name and
    // driver_name; none when missing.
    std::optional<Row> getExtraordinaryProgramGroup(const QString &groupId);

    // --- Absences, submission, approval, crew removal ------------------------------------
    // Active workers of the branch whose job role needs programming and who have
    // neither a line nor an absence in the programme; none in an EXTRAORDINARY
    // programme.
    QList<WorkerDetails> getMissingProgramWorkers(const QString &programId);
    void registerProgramAbsence(const QString &programId, const QString &userId,
                                const QString &reason, const QString &notes);
    // DRAFT or PENDING_APPROVAL → PENDING_APPROVAL when nobody is missing.
    void submitDailyProgram(const QString &programId);
    // → PUBLISHED, one notice per person and work order, chat members brought
    // in step, audit; all or nothing.
    void approveDailyProgram(const QString &programId);
    // Removes one PRIMARY or SUPPORT crew's lines on the given orders; returns
    // the number of lines removed (0 writes nothing).
    int removeCrewGroupFromDailyProgram(const QString &actorName, const QString &crewName,
                                        const QString &crewType, const QString &programId,
                                        const QStringList &workOrderIds);

private:
    // The programme row (any status) or RuleError "LA PROGRAMACIÓN YA NO ESTÁ
    // DISPONIBLE." when it is missing or, unless allowCleared, CLEARED.
    Row requireProgram(const QString &programId, bool allowCleared = false);
    void requireManager(const QString &branchId);
    void storeProgramMode(const QString &programId, const QString &now);
    void applyExtraordinaryPrecedence(const QString &programId);
    // The id of the branch's programme of the day, whatever its status.
    QString findProgramId(const QString &branchId, const QString &day);
    // Back to DRAFT by the actor, submission and approval cleared; the copy
    // source is set when given, else kept.
    void resetProgram(const QString &programId, const QString &now,
                      const std::optional<QString> &copySource);
    void insertProgram(const QString &programId, const QString &branchId, const QString &day,
                       const QString &now, const QString &mode, const QString &copySource);

    LocalDatabase &m_db;
};
