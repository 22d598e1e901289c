#pragma once

#include <QList>
#include <QString>

// One task of the base catalog every branch starts with.
struct BaseCoveredTask
{
    QString code; // four digits, already in normal form
    QString name; // mixed case; stored upper-cased
    QString description;
    QString procedures; // one line each, most beginning "· "
    QString knowledge;  // one line each, most beginning "· "
};

// The 92 base tasks in ascending code order.
const QList<BaseCoveredTask> &baseCoveredTaskCatalog();
