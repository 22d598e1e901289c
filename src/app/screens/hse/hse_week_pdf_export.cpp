/*
 * Exports one vehicle's pre-operational week as a PDF without holding up the page. Reading and
 * rendering run on a worker thread; a future watcher brings the bytes and proposed name back to
 * the calling thread, which asks for a path and writes the file. done reports success, failure or
 * cancellation, but is not called once the parent widget is gone.
 */
#include "screens/hse/hse_week_pdf_export.h"

#include "base/errors.h"
#include "data/local_database.h"
#include "data/thread_store.h"
#include "platform/platform_services.h"
#include "services/preoperational_week_pdf.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QSaveFile>
#include <QWidget>

#include <memory>

namespace preoperational_pdf {

namespace {

struct Built
{
    QByteArray pdf;
    QString fileName;
};

} // namespace

void exportWeekPdfForPage(QWidget *parent, const QString &dayDate, const QString &vehicleId,
                          std::function<void(bool saved, const QString &error)> done)
{
    StoreOrigin origin;
    // A failure here calls done before this function returns.
    try {
        origin = LocalDatabase::instance().origin();
    } catch (const std::exception &error) {
        done(false, errorMessage(error));
        return;
    }
    auto work = [dayDate, vehicleId](LocalDatabase &db) {
        Built built;
        built.fileName = pdfFileName(db, dayDate, vehicleId);
        built.pdf = buildWeekPdf(db, dayDate, vehicleId);
        return built;
    };
    auto pending = runOnThreadStore(origin, std::move(work));
    auto *watcher = new QFutureWatcher<threadstore::Outcome<Built>>(parent);
    QPointer<QWidget> guard(parent);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher, [watcher, guard, done] {
        // Scheduled first so that every return below still frees the watcher.
        watcher->deleteLater();
        threadstore::Outcome<Built> outcome = watcher->result();
        if (!guard)
            return;
        try {
            const Built built = outcome.take();
            const QString path = platform::fileSelector().saveFile(
                QStringLiteral("DESCARGAR PREOPERACIONAL DE VEHÍCULO EN PDF"), built.fileName,
                {QStringLiteral("PDF (*.pdf)")});
            if (path.isEmpty()) {
                done(false, QString());
                return;
            }
            QSaveFile file(path);
            // A short write counts as failure. Without commit() the temporary file is discarded
            // and an existing file at that path stays untouched.
            if (!file.open(QIODevice::WriteOnly) || file.write(built.pdf) != built.pdf.size() ||
                !file.commit()) {
                done(false, QStringLiteral("NO FUE POSIBLE GUARDAR EL PDF: ") + file.errorString());
                return;
            }
            done(true, QString());
        } catch (const std::exception &error) {
            done(false, errorMessage(error));
        }
    });
    // Set after connecting, so a build that finishes at once is not missed.
    watcher->setFuture(pending);
}

} // namespace preoperational_pdf
