#pragma once

#include <QList>
#include <QVariantMap>

// Folds the per-work-order task coverage rows of a day into one row per task.
//
// Input rows (any key may be missing or null): task_id, code, name, covered
// (bool), workers (list of names), work_order (the order's label). A row is
// keyed by its trimmed task_id, else its trimmed upper-case code; a row with
// neither is dropped. A task is covered when any of its rows is exactly the
// boolean true. Output rows, in the order their keys first appear: task_id,
// code and name of the first row, covered, workers (trimmed, non-blank,
// distinct, sorted by character code) and work_orders (non-blank labels,
// distinct, first-seen order). A pure function.
QList<QVariantMap> mergeProgramTaskCoverageRows(const QList<QVariantMap> &rows);
