#pragma once

#include <QString>

class Row;
class StatementRow;

// One person on one work order in a daily programme. Null QStrings stand for "none".
struct ProgramEntry
{
    QString workOrderId;
    QString workOrderLabel;
    QString title;    // upper case
    QString location; // upper case
    QString startTime;
    QString endTime;
    QString crewName; // upper case
    // "PRIMARY", "SUPPORT", "EXTRAORDINARY", or a personnel activity
    // "RECORREDOR", "INSPECTOR", "APOYO_CLIENTE".
    QString crewType;
    QString userId;
    QString workerName;  // upper case
    QString jobRoleName; // upper case
    QString extraordinaryGroupId;
    QString vehicleCode; // trimmed, upper case; null when none or blank
    bool isLeader = false;

    // Raises TypeError when a required text is missing or a column holds a value
    // of the wrong type.
    static ProgramEntry fromRow(const Row &row);
    // The same from a statement's current row (a day has thousands of lines).
    static ProgramEntry fromStatement(StatementRow &row);
};
