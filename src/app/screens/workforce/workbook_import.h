#pragma once

#include "platform/platform_services.h"

#include <QCoreApplication>
#include <QFile>
#include <QFutureWatcher>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

#include <functional>
#include <utility>

// The steps the workforce pages' spreadsheet imports share: the person picks
// an .xlsx file, the page reads it on a worker thread (it stays responsive
// meanwhile) and the rows read come back on the UI thread. `Import` is the
// reader's result: its `rows` and the `errors` of the rows it refused.
namespace workbookImport {

template <typename Import> struct Steps
{
    QString dialogTitle;
    QString unreadable; // shown when the chosen file cannot be read
    // Runs on the worker: the result, or the failure message when it threw.
    std::function<std::pair<Import, QString>(const QByteArray &)> read;
    // The failure shown when no row could be used.
    std::function<QString(const QStringList &errors)> nothingRead;
    std::function<void(bool busy)> setBusy;
    std::function<void(const QString &message)> showFailure;
    std::function<void(const Import &result)> apply;
};

// Nothing is left busy: a cancelled choice or any failure ends the busy state,
// and none of the steps runs once `page` is gone.
template <typename Import> void run(QObject *page, const Steps<Import> &steps)
{
    QPointer<QObject> self(page);
    const auto fail = [self, steps](const QString &message) {
        if (!self)
            return;
        steps.showFailure(message);
        steps.setBusy(false);
    };
    steps.setBusy(true);
    const QString path = platform::fileSelector().openFile(
        steps.dialogTitle, {QStringLiteral("Libro de Excel (*.xlsx)")});
    if (!self)
        return;
    if (path.isEmpty()) {
        steps.setBusy(false);
        return;
    }
    QFile file(path);
    const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    if (bytes.isEmpty()) {
        fail(steps.unreadable);
        return;
    }
    auto *watcher = new QFutureWatcher<std::pair<Import, QString>>(page);
    QObject::connect(watcher, &QFutureWatcherBase::finished, page, [self, watcher, fail, steps] {
        watcher->deleteLater();
        if (!self)
            return;
        const auto [result, failure] = watcher->result();
        if (!failure.isEmpty()) {
            fail(failure);
            return;
        }
        if (result.rows.isEmpty()) {
            fail(steps.nothingRead(result.errors));
            return;
        }
        steps.apply(result);
        if (self)
            steps.setBusy(false);
    });
    const auto read = steps.read;
    watcher->setFuture(QtConcurrent::run([read, bytes] { return read(bytes); }));
}

// Writes the rows one at a time through `applyRow`, with the progress ("n / N")
// on `progress` and a breath for the event loop between rows. False when
// `page` was closed meanwhile (the remaining rows are not written).
inline bool applyRows(QObject *page, QPushButton *progress,
                      const QList<QMap<QString, QString>> &rows,
                      const std::function<void(const QMap<QString, QString> &)> &applyRow)
{
    QPointer<QObject> self(page);
    const int total = int(rows.size());
    for (int i = 0; i < total; ++i) {
        applyRow(rows.at(i));
        progress->setText(QStringLiteral("%1 / %2").arg(i + 1).arg(total));
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (!self)
            return false;
    }
    return true;
}

} // namespace workbookImport
