#pragma once

// Crews with covered tasks of the branch's catalog linked to orders or people,
// for the programme's reads and workbook.

#include "data/crews/crew_fixture.h"

class ProgrammeTaskTest : public CrewTest
{
protected:
    // A task of the branch's catalog; a deleted one is retired from it.
    QString task(const QString &code, const QString &name = QStringLiteral("TAREA"),
                 bool deleted = false)
    {
        const QString id = LocalDatabase::newId();
        const QString now = LocalDatabase::now();
        sql().execute(QStringLiteral("INSERT INTO covered_task_catalog (id, branch_id, code, name, "
                                     "created_at, created_by, updated_at, updated_by, deleted_at) "
                                     "VALUES (?, ?, ?, ?, ?, 'x', ?, 'x', ?)"),
                      {id, branch, code, name, now, now, deleted ? QVariant(now) : QVariant()});
        return id;
    }

    // A link of `owner` (the table's `column`) to a task; a retired one is
    // deleted.
    void link(const QString &table, const QString &column, const QString &owner,
              const QString &taskId, bool retired = false)
    {
        const QString now = LocalDatabase::now();
        sql().execute(QStringLiteral("INSERT INTO %1 (id, branch_id, %2, task_id, created_at, "
                                     "created_by, updated_at, updated_by, deleted_at) "
                                     "VALUES (?, ?, ?, ?, ?, 'x', ?, 'x', ?)")
                          .arg(table, column),
                      {LocalDatabase::newId(), branch, owner, taskId, now, now,
                       retired ? QVariant(now) : QVariant()});
    }
};
