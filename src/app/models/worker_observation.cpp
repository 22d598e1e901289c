/*
 * Builds a WorkerObservation from a Row, with requiredText for the fields a request starts with
 * and plain row.text for the two that come with the answer.
 */
#include "models/worker_observation.h"

#include "base/row.h"
#include "models/record_support.h"

WorkerObservation WorkerObservation::fromRow(const Row &row)
{
    WorkerObservation observation;
    observation.id = requiredText(row, QStringLiteral("id"));
    observation.userId = requiredText(row, QStringLiteral("user_id"));
    observation.workerName = upperText(row, QStringLiteral("worker_name"));
    // The literal is empty but not null, so workerName never carries the null that means "none" in
    // response and attendedAt.
    if (observation.workerName.isNull())
        observation.workerName = QStringLiteral("");
    observation.message = requiredText(row, QStringLiteral("message"));
    observation.status = requiredText(row, QStringLiteral("status"));
    observation.response = row.text(QStringLiteral("response"));
    observation.createdAt = requiredText(row, QStringLiteral("created_at"));
    observation.attendedAt = row.text(QStringLiteral("attended_at"));
    return observation;
}
